# Black-box tests of the Windows launcher: bash on Linux drives the .exe under
# Wine over HTTP, with the Linux build's vesk-devserver as its peer.
# A stand-in game that records its command line.
add_executable(vesk-record-args WIN32 ${CMAKE_CURRENT_LIST_DIR}/record_args.cpp)
target_link_options(vesk-record-args PRIVATE -municode)
target_link_libraries(vesk-record-args PRIVATE shell32)

# Launcher builds that fail their trial after a self-update.
add_executable(vesk-build-dies WIN32 ${CMAKE_CURRENT_LIST_DIR}/failing_build.cpp)
target_compile_definitions(vesk-build-dies PRIVATE VESK_BUILD_VERSION="98.0.0" VESK_BUILD_ENDS_AT_ONCE)
add_executable(vesk-build-silent WIN32 ${CMAKE_CURRENT_LIST_DIR}/failing_build.cpp)
target_compile_definitions(vesk-build-silent PRIVATE VESK_BUILD_VERSION="97.0.0")
foreach(build IN ITEMS vesk-build-dies vesk-build-silent)
  target_link_options(${build} PRIVATE -municode)
endforeach()

# A stand-in WebView2 runtime (test double, never shipped) and the helper that
# reads and answers the launcher's message box.
add_library(vesk-webview2-stand-in SHARED ${CMAKE_CURRENT_LIST_DIR}/webview2_stand_in.cpp)
target_include_directories(vesk-webview2-stand-in PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(vesk-webview2-stand-in PRIVATE winhttp user32 ole32)
set_target_properties(vesk-webview2-stand-in PROPERTIES PREFIX "" OUTPUT_NAME EmbeddedBrowserWebView
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/stand-in)
add_executable(vesk-answer-message-box ${CMAKE_CURRENT_LIST_DIR}/answer_message_box.cpp)
target_link_options(vesk-answer-message-box PRIVATE -municode)

set(VESK_LINUX_BUILD ${CMAKE_SOURCE_DIR}/build CACHE PATH "the Linux build, for vesk-devserver")
file(GLOB WINDOWS_SHELL_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.test.sh)
foreach(src IN LISTS WINDOWS_SHELL_TESTS)
  get_filename_component(name ${src} NAME)
  string(REPLACE ".test.sh" "" name ${name})
  add_test(NAME windows.${name} COMMAND bash ${src} WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(windows.${name} PROPERTIES
    ENVIRONMENT "VESK_WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix;VESK_LAUNCHER_EXE=$<TARGET_FILE:vesk-launcher>;VESK_STARTER_EXE=$<TARGET_FILE:vesk-starter>;VESK_LAUNCHER_NEXT_EXE=$<TARGET_FILE:vesk-launcher-next>;VESK_BUILD_DIES_EXE=$<TARGET_FILE:vesk-build-dies>;VESK_BUILD_SILENT_EXE=$<TARGET_FILE:vesk-build-silent>;VESK_RECORD_ARGS_EXE=$<TARGET_FILE:vesk-record-args>;VESK_STAND_IN_DLL=$<TARGET_FILE:vesk-webview2-stand-in>;VESK_ANSWER_BOX_EXE=$<TARGET_FILE:vesk-answer-message-box>;VESK_CRASH_EXE=$<TARGET_FILE:vesk-crash-after-start>;VESK_WINE=${CMAKE_CROSSCOMPILING_EMULATOR};VESK_DEVSERVER=${VESK_LINUX_BUILD}/bin/vesk-devserver;VESK_FAULT_PEER=${VESK_LINUX_BUILD}/bin/vesk-fault-peer;VESK_SOURCE_DIR=${CMAKE_SOURCE_DIR};VESK_BUILD_DIR=${CMAKE_BINARY_DIR}"
    TIMEOUT 600 RUN_SERIAL TRUE)
endforeach()
