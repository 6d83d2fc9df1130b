# The desktop executable `recollectar`: the record generated from app/, the page built from web/ and
# its table, the shell, the memory server beside it, and the install tree.
set(APP_GEN_DIR ${CMAKE_CURRENT_BINARY_DIR}/generated)
file(GLOB APP_CAPABILITIES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/app/capabilities/*.json)
file(GLOB APP_MANIFESTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/platform/shell/permissions/*.json)

# The page is part of every build of `recollectar`: Vite builds web/ into the build tree, and the table
# is generated from that output. Build trees of one source may share the page's folder (the presets do),
# and then an unchanged page is built once for all of them.
set(RECOLLECTAR_PAGE_DIR ${PROJECT_BINARY_DIR}/page CACHE PATH "Folder that the page is built in")
set(PAGE_DIST ${RECOLLECTAR_PAGE_DIR}/dist)
set(PAGE_STAMP ${CMAKE_CURRENT_BINARY_DIR}/page.stamp)
find_program(BASH_PROGRAM bash REQUIRED)
# The page takes the opener's link rule from the shell's page scripts.
file(GLOB_RECURSE PAGE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/web/*
     ${PROJECT_SOURCE_DIR}/platform/shell/scripts/*)
add_custom_command(OUTPUT ${PAGE_STAMP}
  COMMAND ${BASH_PROGRAM} ${PROJECT_SOURCE_DIR}/tools/build-page ${RECOLLECTAR_PAGE_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${PAGE_STAMP}
  DEPENDS ${PAGE_SOURCES} ${PROJECT_SOURCE_DIR}/package.json ${PROJECT_SOURCE_DIR}/package-lock.json
          ${PROJECT_SOURCE_DIR}/vite.config.js ${PROJECT_SOURCE_DIR}/tools/build-page
          ${PROJECT_SOURCE_DIR}/tools/check-node.cjs
  COMMENT "Building the page" VERBATIM)
add_custom_target(recollectar_page DEPENDS ${PAGE_STAMP})

# The generator reads the window icon from the icons' folder (the record's paths are relative to desktop/).
shellgen_command(OUTPUT ${APP_GEN_DIR}/record.cpp
  ARGS record ${CMAKE_CURRENT_SOURCE_DIR}/app/app.json ${CMAKE_CURRENT_SOURCE_DIR}/app/capabilities/default.json
       ${PROJECT_SOURCE_DIR}/platform/shell/permissions ${CMAKE_CURRENT_SOURCE_DIR} ${APP_GEN_DIR}/record.cpp
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/app/app.json ${APP_CAPABILITIES} ${APP_MANIFESTS}
          ${CMAKE_CURRENT_SOURCE_DIR}/icons/32x32.png)
shellgen_command(OUTPUT ${APP_GEN_DIR}/assets.cpp
  ARGS assets ${PAGE_DIST} ${APP_GEN_DIR}/assets.cpp
  DEPENDS ${PAGE_STAMP})

add_library(recollectar_record STATIC ${APP_GEN_DIR}/record.cpp ${APP_GEN_DIR}/assets.cpp)
target_link_libraries(recollectar_record PUBLIC platform_shell)
if(RECOLLECTAR_DEV_SERVER)
  target_compile_definitions(recollectar_record PRIVATE RECOLLECTAR_DEV_SERVER)
endif()
recollectar_warnings(recollectar_record)

add_executable(recollectar ${CMAKE_CURRENT_SOURCE_DIR}/src/main.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/lib_run.cpp)
target_link_libraries(recollectar PRIVATE recollectar_core recollectar_record platform_shell_gtk)
recollectar_warnings(recollectar)

# The memory server travels next to the desktop executable, where the agents' registration points.
set(APP_SIDE_COPIES ${CMAKE_CURRENT_BINARY_DIR}/recollectar-mcp)
set(APP_SIDE_COMMANDS COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:recollectar-mcp>
  ${CMAKE_CURRENT_BINARY_DIR}/recollectar-mcp)
# binaries/ is the bundle's input: only a release build puts its server there, in the build tree like
# every other output (the source tree is only read).
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  list(APPEND APP_SIDE_COPIES ${CMAKE_CURRENT_BINARY_DIR}/binaries/recollectar-mcp)
  list(APPEND APP_SIDE_COMMANDS COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/binaries
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:recollectar-mcp>
    ${CMAKE_CURRENT_BINARY_DIR}/binaries/recollectar-mcp)
endif()
add_custom_command(OUTPUT ${APP_SIDE_COPIES} ${APP_SIDE_COMMANDS} DEPENDS recollectar-mcp VERBATIM)
add_custom_target(recollectar_side_executable ALL DEPENDS ${APP_SIDE_COPIES})
add_dependencies(recollectar recollectar_side_executable)

# The install tree: both programs in bin/, the script and its awk program in the resource directory,
# the launcher entry and the icons.
install(TARGETS recollectar RUNTIME DESTINATION bin)
install(FILES ${PROJECT_SOURCE_DIR}/scripts/consolidate.sh DESTINATION share/recollectar/scripts
  PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE OPTIONAL)
install(FILES ${PROJECT_SOURCE_DIR}/scripts/consolidate.awk DESTINATION share/recollectar/scripts OPTIONAL)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/app/recollectar.desktop DESTINATION share/applications
  RENAME com.recollectar.desktop.desktop)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/icons/32x32.png DESTINATION share/icons/hicolor/32x32/apps
  RENAME recollectar.png)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/icons/128x128.png DESTINATION share/icons/hicolor/128x128/apps
  RENAME recollectar.png)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/icons/128x128@2x.png DESTINATION share/icons/hicolor/256x256/apps
  RENAME recollectar.png)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/icons/32x32.png ${CMAKE_CURRENT_SOURCE_DIR}/icons/128x128.png
  ${CMAKE_CURRENT_SOURCE_DIR}/icons/128x128@2x.png ${CMAKE_CURRENT_SOURCE_DIR}/icons/icon.icns
  ${CMAKE_CURRENT_SOURCE_DIR}/icons/icon.ico DESTINATION share/recollectar/icons)

# The generated record and page table, and the executable's fatal start-up path.
recollectar_test(shell_record_test SOURCES ${PROJECT_SOURCE_DIR}/platform/shell/tests/generated/record_test.cpp
  LIBS recollectar_record)
target_link_libraries(shell_record_test PRIVATE PkgConfig::SHELL_GEN)
target_compile_definitions(shell_record_test PRIVATE DESKTOP_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
  PAGE_DIST_DIR="${PAGE_DIST}" RECOLLECTAR_EXE="$<TARGET_FILE:recollectar>")
add_dependencies(shell_record_test recollectar)
target_compile_options(shell_record_test PRIVATE -Wno-restrict)  # GCC bug 105329, as for shellgen

add_test(NAME shell_install_tree COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR}
  -DPREFIX=${CMAKE_CURRENT_BINARY_DIR}/install-tree-test -P ${PROJECT_SOURCE_DIR}/platform/shell/tests/install_tree.cmake)
