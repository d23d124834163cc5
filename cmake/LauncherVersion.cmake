# vesk_launcher_version(TARGET VERSION): a library holding launcherVersion()
# and the version tag the publishing tool finds in the executable's bytes.
function(vesk_launcher_version target version)
  set(source ${CMAKE_BINARY_DIR}/generated/${target}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT
       "// Generated at configure time; do not edit.\n#include \"host/launcher_version.h\"\n\nnamespace {\n[[gnu::used]] const char kTag[] = \"vesk-launcher-version:@version@\";\n}\n\nstd::string_view vesk::launcherVersion() { return std::string_view(kTag).substr(sizeof kTag - sizeof \"@version@\"); }\n"
       @ONLY)
  add_library(${target} STATIC ${source})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src)
endfunction()
