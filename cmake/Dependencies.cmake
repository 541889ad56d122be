# Every library comes from the system (Debian packages); nothing is downloaded.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network Svg Multimedia Concurrent DBus Test)
find_package(QCoro6 REQUIRED COMPONENTS Core Network)
find_package(Qt6Keychain REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(simdjson REQUIRED)
find_package(ZXing REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
# libzip is loaded when the first archive is written, by the name the loader
# knows it by (its SONAME, e.g. "libzip.so.4"); nothing links it.
find_library(LIBZIP_LIBRARY NAMES zip HINTS ${LIBZIP_LIBRARY_DIRS} REQUIRED)
execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${LIBZIP_LIBRARY} OUTPUT_VARIABLE libzip_headers)
if(NOT libzip_headers MATCHES "SONAME +([^ \n]+)")
    message(FATAL_ERROR "No SONAME in ${LIBZIP_LIBRARY}")
endif()
set(LIBZIP_SONAME ${CMAKE_MATCH_1})
pkg_check_modules(CMARK_GFM REQUIRED IMPORTED_TARGET libcmark-gfm)
# SQLite, cmark-gfm and gumbo are linked from their static archives into the
# library that uses them, their symbols kept inside it: four fewer libraries
# to load, map and bind at start.
function(talvane_static_library target archive)
    find_library(${target}_ARCHIVE NAMES ${archive} REQUIRED)
    add_library(${target} INTERFACE IMPORTED)
    set_target_properties(${target} PROPERTIES
        INTERFACE_LINK_LIBRARIES "${${target}_ARCHIVE};${ARGN}"
        INTERFACE_LINK_OPTIONS "LINKER:--exclude-libs,${archive}")
endfunction()
talvane_static_library(talvane_sqlite libsqlite3.a m)
target_include_directories(talvane_sqlite INTERFACE ${SQLite3_INCLUDE_DIRS})
talvane_static_library(talvane_cmark libcmark-gfm.a)
target_include_directories(talvane_cmark INTERFACE ${CMARK_GFM_INCLUDE_DIRS})
talvane_static_library(talvane_cmark_extensions libcmark-gfm-extensions.a talvane_cmark)
talvane_static_library(talvane_gumbo libgumbo.a)
target_include_directories(talvane_gumbo INTERFACE ${GUMBO_INCLUDE_DIRS})
