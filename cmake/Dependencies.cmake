# Every third-party library comes from Debian's packages (scripts/setup installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(Boost 1.81.0 EXACT REQUIRED CONFIG COMPONENTS url system)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(ZLIB REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
# Time zones come from absl, which reads a zoneinfo file's trailing rule too; Howard Hinnant's
# date library (headers only) gives the calendar types.
find_package(absl CONFIG REQUIRED)
if(PELMORANTH_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(PELMORANTH_BENCH)
  find_package(benchmark REQUIRED)
endif()
# GTK, WebKitGTK and libdbusmenu are looked up by src/shell and src/app only.
