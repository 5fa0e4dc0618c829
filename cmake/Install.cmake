# `cmake --install` lays the program out per user (prefix ~/.local unless one is given):
#   lib/pelmoranth/<version>/pelmoranth      the executable of one version
#   bin/pelmoranth                           a link to the current version, switched in one step
#   share/applications, share/mime/packages, share/icons/hicolor   the desktop's entries
# The version is the configuration's own, which the top-level project takes as its version.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX
      "$ENV{HOME}/.local"
      CACHE PATH "Install prefix" FORCE)
endif()

set(PELMORANTH_APP_VERSION ${PROJECT_VERSION})

set(PELMORANTH_VERSION_DIR lib/pelmoranth/${PELMORANTH_APP_VERSION})

if(TARGET pelmoranth)
  install(TARGETS pelmoranth RUNTIME DESTINATION ${PELMORANTH_VERSION_DIR})
  # A new link renamed over the old one: bin/pelmoranth never points nowhere.
  install(
    CODE "
    set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
    file(MAKE_DIRECTORY \"\${bin}\")
    file(CREATE_LINK \"../${PELMORANTH_VERSION_DIR}/pelmoranth\" \"\${bin}/.pelmoranth.new\" SYMBOLIC)
    file(RENAME \"\${bin}/.pelmoranth.new\" \"\${bin}/pelmoranth\")
    message(STATUS \"Linked: \${bin}/pelmoranth -> ../${PELMORANTH_VERSION_DIR}/pelmoranth\")")
endif()
# The menu entry names the link under the prefix chosen at install time.
install(
  CODE "set(PELMORANTH_DESKTOP_TEMPLATE \"${PROJECT_SOURCE_DIR}/packaging/com.pelmoranth.desktop.desktop.in\")"
)
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/InstallDesktopEntry.cmake)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/com.pelmoranth.desktop.xml
        DESTINATION share/mime/packages)
install(
  FILES ${PROJECT_SOURCE_DIR}/frontend/assets/brand/64x64.png
  DESTINATION share/icons/hicolor/64x64/apps
  RENAME com.pelmoranth.desktop.png)
# The desktop's caches, where the tools exist and nothing is staged elsewhere.
install(
  CODE "
  if(NOT \"\$ENV{DESTDIR}\")
    find_program(update_mime update-mime-database)
    find_program(update_desktop update-desktop-database)
    if(update_mime)
      execute_process(COMMAND \${update_mime} \"\${CMAKE_INSTALL_PREFIX}/share/mime\")
    endif()
    if(update_desktop)
      execute_process(COMMAND \${update_desktop} \"\${CMAKE_INSTALL_PREFIX}/share/applications\")
    endif()
  endif()")
