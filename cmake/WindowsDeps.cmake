# What the Windows build uses in place of Debian's Linux libraries: the
# system's own stacks (WinHTTP, CNG, Winsock, WebView2 loaded at run time) and
# the header-only libraries, which Debian ships as plain headers, and zlib for
# gzip replies (Debian's mingw build of it, linked in). cpp-httplib's
# Debian header is the split one, so the whole header comes from Debian's
# source package (scripts/fetch-httplib-source.sh), fetched into the build tree.
set(VESK_THIRD_PARTY ${CMAKE_BINARY_DIR}/third_party)
if(NOT EXISTS ${VESK_THIRD_PARTY}/include/httplib.h)
  execute_process(COMMAND ${CMAKE_SOURCE_DIR}/scripts/fetch-httplib-source.sh ${VESK_THIRD_PARTY}
                  RESULT_VARIABLE fetched)
  if(NOT fetched EQUAL 0)
    message(FATAL_ERROR "could not fetch cpp-httplib's source from Debian (see above)")
  endif()
endif()
# Only these folders of /usr/include, so the Linux C library stays out of sight.
foreach(dir fmt nlohmann)
  if(NOT EXISTS ${VESK_THIRD_PARTY}/include/${dir})
    file(CREATE_LINK /usr/include/${dir} ${VESK_THIRD_PARTY}/include/${dir} SYMBOLIC)
  endif()
endforeach()

# Nothing but the .exe to ship: the C++ runtime and threads are linked in.
add_link_options(-static -static-libgcc -static-libstdc++)
# _POSIX_THREAD_SAFE_FUNCTIONS: mingw then offers localtime_r as on Linux.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN
                        _POSIX_THREAD_SAFE_FUNCTIONS)

add_library(vesk_system_libs INTERFACE)
target_include_directories(vesk_system_libs SYSTEM INTERFACE ${VESK_THIRD_PARTY}/include)
target_compile_definitions(vesk_system_libs INTERFACE FMT_HEADER_ONLY)
target_link_libraries(vesk_system_libs INTERFACE winhttp bcrypt crypt32 ws2_32 shell32 z)

add_library(vesk_http_server INTERFACE)
target_link_libraries(vesk_http_server INTERFACE vesk_system_libs)
# cpp-httplib listens with a backlog of 5; Windows answers connections beyond
# the backlog with a reset (Linux lets them wait), so a page opening many
# requests at once would see some fail. The API server's file is the only one
# that opens a listener.
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/host/http/api_server.cpp PROPERTIES COMPILE_DEFINITIONS
                            CPPHTTPLIB_LISTEN_BACKLOG=SOMAXCONN)

# zstd, for chunks that travel compressed: compiled from Debian's source
# package, its portable C code only.
file(GLOB zstd_source_dirs LIST_DIRECTORIES true ${VESK_THIRD_PARTY}/src/libzstd-*)
if(NOT zstd_source_dirs)
  execute_process(COMMAND ${CMAKE_SOURCE_DIR}/scripts/fetch-debian-source.sh ${VESK_THIRD_PARTY} libzstd
                  RESULT_VARIABLE fetched)
  if(NOT fetched EQUAL 0)
    message(FATAL_ERROR "could not fetch zstd's source from Debian (see above)")
  endif()
  file(GLOB zstd_source_dirs LIST_DIRECTORIES true ${VESK_THIRD_PARTY}/src/libzstd-*)
endif()
list(GET zstd_source_dirs 0 zstd_dir)
enable_language(C)
file(GLOB zstd_sources ${zstd_dir}/lib/common/*.c ${zstd_dir}/lib/compress/*.c ${zstd_dir}/lib/decompress/*.c)
add_library(vesk_zstd STATIC ${zstd_sources})
target_include_directories(vesk_zstd SYSTEM PUBLIC ${zstd_dir}/lib)
target_compile_definitions(vesk_zstd PRIVATE ZSTD_DISABLE_ASM)
set_target_properties(vesk_zstd PROPERTIES COMPILE_WARNING_AS_ERROR OFF)

add_library(vesk_window_libs INTERFACE)
target_link_libraries(vesk_window_libs INTERFACE user32 ole32 shell32 gdi32)

# Debian's googletest package is source; it builds with mingw.
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
# It names its targets GTest::gtest and GTest::gtest_main itself.
add_subdirectory(/usr/src/googletest/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
