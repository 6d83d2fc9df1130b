# Writes the C++ file OUTPUT that holds the page scripts named after the script's path on the command
# line, each as a std::string_view in platform::shell::page_scripts named after its file:
#   cmake -DOUTPUT=page_scripts.cpp -P embed_scripts.cmake scripts/relay.js ...
# A page script is kept as an ES module so that the page's tests can import it. The page runs it as a
# classic script instead: its text without the `export` keywords, inside a function of its own that
# ends by calling the module's `install`.
set(scripts "")
set(take OFF)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(take)
    list(APPEND scripts "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL CMAKE_CURRENT_LIST_FILE OR CMAKE_ARGV${i} MATCHES "embed_scripts\\.cmake$")
    set(take ON)
  endif()
endforeach()

set(out "// Generated from platform/shell/scripts/ by embed_scripts.cmake: edit the scripts there.\n")
string(APPEND out "#include \"shell/page_scripts.hpp\"\n\nnamespace platform::shell::page_scripts {\n")
foreach(script IN LISTS scripts)
  get_filename_component(name "${script}" NAME_WE)
  file(READ "${script}" text)
  set(text "\n${text}")
  string(FIND "${text}" "\nimport " imports)
  if(NOT imports EQUAL -1)
    message(FATAL_ERROR "${script}: a page script runs on its own and can import nothing")
  endif()
  string(REPLACE "\nexport " "\n" text "${text}")
  string(FIND "${text}" "\nfunction install()" installs)
  if(installs EQUAL -1)
    message(FATAL_ERROR "${script}: a page script exports its `install()`")
  endif()
  string(FIND "${text}" ")JS\"" closes)
  if(NOT closes EQUAL -1)
    message(FATAL_ERROR "${script}: holds the raw string's closing )JS\"")
  endif()
  string(APPEND out "\nconst std::string_view ${name} = R\"JS((() => {${text}install();\n})();\n)JS\";\n")
endforeach()
string(APPEND out "\n}  // namespace platform::shell::page_scripts\n")

file(WRITE "${OUTPUT}" "${out}")
