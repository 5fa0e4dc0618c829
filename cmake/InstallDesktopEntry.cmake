# Run by `cmake --install`: writes the menu entry with Exec naming <prefix>/bin/pelmoranth, quoted by
# the Desktop Entry rules (a backslash, double quote, backquote or dollar sign escaped; % doubled).
set(executable "${CMAKE_INSTALL_PREFIX}/bin/pelmoranth")
string(REGEX REPLACE "([\\\"`$])" "\\\\\\1" executable "${executable}")
string(REPLACE "%" "%%" PELMORANTH_INSTALLED_EXECUTABLE "${executable}")
set(entry "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications/com.pelmoranth.desktop.desktop")
configure_file(${PELMORANTH_DESKTOP_TEMPLATE} ${entry} @ONLY)
message(STATUS "Installing: ${entry}")
