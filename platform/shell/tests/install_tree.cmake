# Installs the build into a scratch prefix and checks the tree a user gets: both programs side by side,
# the consolidation script and its awk program in the resource directory, the launcher entry and the icons.
#   cmake -DBUILD_DIR=... -DPREFIX=... -P install_tree.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
foreach(program bin/recollectar bin/recollectar-mcp share/recollectar/scripts/consolidate.sh)
  if(NOT EXISTS ${PREFIX}/${program} OR IS_DIRECTORY ${PREFIX}/${program})
    message(FATAL_ERROR "missing ${program}")
  endif()
  execute_process(COMMAND test -x ${PREFIX}/${program} RESULT_VARIABLE x)
  if(NOT x EQUAL 0)
    message(FATAL_ERROR "not executable: ${program}")
  endif()
endforeach()
foreach(file share/recollectar/scripts/consolidate.awk share/applications/com.recollectar.desktop.desktop share/icons/hicolor/32x32/apps/recollectar.png
             share/icons/hicolor/128x128/apps/recollectar.png share/icons/hicolor/256x256/apps/recollectar.png
             share/recollectar/icons/icon.icns share/recollectar/icons/icon.ico)
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "missing ${file}")
  endif()
endforeach()
file(READ ${PREFIX}/share/applications/com.recollectar.desktop.desktop entry)
if(NOT entry MATCHES "\nExec=recollectar\n" OR NOT entry MATCHES "\nIcon=recollectar\n")
  message(FATAL_ERROR "unexpected launcher entry:\n${entry}")
endif()
file(REMOVE_RECURSE ${PREFIX})
