# The dynamic loader resolves each symbol a library needs at load time by walking the process's
# libraries in order (the executable, the libraries it names, then theirs) until one defines it. The
# UI process makes about 80,000 such lookups before main, and most of them end in a few libraries
# deep in that walk: a speech-synthesis voice WebKit links (31,000 lookups into itself), then
# JavaScriptCore, the C library, OpenSSL's crypto, epoxy, GLib, the C++ runtime and SQLite. Naming
# those first, ordered by how many lookups they answer, cut the instructions spent before main from
# 283 to 159 million (a bare GTK + WebKitGTK window: 208 million).
#
# Only libraries the program loads anyway are named, so nothing more is loaded and no symbol binds
# elsewhere (`LD_DEBUG=bindings` shows the same bindings but for libm's functions that the C library
# also exports). The counts come from `LD_DEBUG=bindings` on the release build; bench/program
# measures the start-up they shorten.
set(pelmoranth_loader_order
    libflite_cmu_time_awb.so.1
    libjavascriptcoregtk-4.1.so.0
    libc.so.6
    libcrypto.so.3
    libepoxy.so.0
    libglib-2.0.so.0
    libstdc++.so.6
    libsqlite3.so.0
    libwebkit2gtk-4.1.so.0
    libgobject-2.0.so.0)

# Names first, for `target`, those libraries of the order above that WebKitGTK or libcurl are or
# load.
function(pelmoranth_order_loader_lookups target)
  find_library(PELMORANTH_WEBKIT_LIBRARY webkit2gtk-4.1 REQUIRED)
  set(loaded "libwebkit2gtk-4.1.so.0 ")
  foreach(library IN ITEMS ${PELMORANTH_WEBKIT_LIBRARY} ${CURL_LIBRARIES})
    execute_process(
      COMMAND ldd ${library}
      OUTPUT_VARIABLE listed
      RESULT_VARIABLE failed)
    if(NOT failed)
      string(APPEND loaded "${listed}")
    endif()
  endforeach()
  set(first "")
  foreach(soname IN LISTS pelmoranth_loader_order)
    string(FIND "${loaded}" "${soname} " at)
    if(at GREATER -1)
      list(APPEND first "-l:${soname}")
    endif()
  endforeach()
  if(first)
    list(JOIN first "," names)
    target_link_options(${target} PRIVATE "LINKER:--push-state,--no-as-needed,${names},--pop-state")
  endif()
endfunction()
