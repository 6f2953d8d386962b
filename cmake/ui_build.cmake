# The web UI's build: `npm run build` in ui/, writing into the build
# directory (<build>/ui-dist), whose files the asset table embeds
# (asset_embedding.cmake). The source tree is only read, so a read-only
# checkout builds and two build directories never share one output folder.
# (`npm run build` run by hand in ui/ still writes dist/ at the top of the
# tree, for a look at the page outside the program.)
#
# LUMIVANE_UI_DIST names the folder that is embedded. Left at its default
# (<build>/ui-dist) the build runs npm to fill it; pointed at any other folder
# (a test fixture, a UI built elsewhere) it takes that folder as it is and
# runs no npm.
#
# Sets LUMIVANE_UI_DIST_DEPENDS (what the embedding depends on). Without
# ui/package.json (and no LUMIVANE_UI_DIST given) the configuration fails.
#
# Run as a script (cmake -DUI_DIR=… -DOUT_DIR=… -DSTAMP=… -P ui_build.cmake)
# it is the build step itself.

if(CMAKE_SCRIPT_MODE_FILE)
  if(NOT IS_DIRECTORY "${UI_DIR}/node_modules")
    message(FATAL_ERROR "${UI_DIR}/node_modules is missing: run scripts/bootstrap to install the web UI's packages")
  endif()
  find_program(npm_program npm)
  if(NOT npm_program)
    message(FATAL_ERROR "npm is not installed: run scripts/bootstrap")
  endif()
  # The config loader "runner" reads vite.config.ts in memory; the default
  # one writes a bundled copy of it under ui/node_modules first.
  execute_process(
    COMMAND "${npm_program}" run build -- --outDir "${OUT_DIR}" --emptyOutDir --configLoader runner
    WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "npm run build in ${UI_DIR} failed (${result})")
  endif()
  file(TOUCH "${STAMP}")
  return()
endif()

set(LUMIVANE_DEFAULT_UI_DIST "${CMAKE_BINARY_DIR}/ui-dist")
set(LUMIVANE_UI_DIST "${LUMIVANE_DEFAULT_UI_DIST}" CACHE PATH
  "The built web UI to embed; at its default, npm builds it from ui/ into the build directory")
# A build directory configured while the page was still built into the
# source tree holds that old default; it would now embed a stale page.
if(LUMIVANE_UI_DIST STREQUAL "${CMAKE_SOURCE_DIR}/dist")
  set_property(CACHE LUMIVANE_UI_DIST PROPERTY VALUE "${LUMIVANE_DEFAULT_UI_DIST}")
  set(LUMIVANE_UI_DIST "${LUMIVANE_DEFAULT_UI_DIST}")
endif()
set(lumivane_ui_dir "${CMAKE_SOURCE_DIR}/ui")

if(NOT LUMIVANE_UI_DIST STREQUAL LUMIVANE_DEFAULT_UI_DIST)
  if(NOT IS_DIRECTORY "${LUMIVANE_UI_DIST}")
    message(FATAL_ERROR "LUMIVANE_UI_DIST (${LUMIVANE_UI_DIST}) is not a directory")
  endif()
  file(GLOB_RECURSE lumivane_ui_dist_files CONFIGURE_DEPENDS "${LUMIVANE_UI_DIST}/*")
  set(LUMIVANE_UI_DIST_DEPENDS ${lumivane_ui_dist_files})
elseif(NOT EXISTS "${lumivane_ui_dir}/package.json")
  message(FATAL_ERROR "${lumivane_ui_dir}/package.json does not exist: restore the web UI project "
    "(git checkout -- ui) or set LUMIVANE_UI_DIST to a web UI built elsewhere.")
else()
  # Everything the build reads: the sources, the static files, the build's
  # own plugins and its settings.
  file(GLOB_RECURSE lumivane_ui_sources CONFIGURE_DEPENDS
    "${lumivane_ui_dir}/src/*" "${lumivane_ui_dir}/public/*" "${lumivane_ui_dir}/plugins/*")
  set(lumivane_ui_inputs)
  foreach(name index.html package.json package-lock.json vite.config.ts tsconfig.json)
    if(EXISTS "${lumivane_ui_dir}/${name}")
      list(APPEND lumivane_ui_inputs "${lumivane_ui_dir}/${name}")
    endif()
  endforeach()
  set(lumivane_ui_stamp "${CMAKE_BINARY_DIR}/ui_dist.stamp")
  add_custom_command(OUTPUT "${lumivane_ui_stamp}"
    COMMAND "${CMAKE_COMMAND}" "-DUI_DIR=${lumivane_ui_dir}" "-DOUT_DIR=${LUMIVANE_UI_DIST}"
            "-DSTAMP=${lumivane_ui_stamp}"
            -P "${CMAKE_CURRENT_LIST_FILE}"
    DEPENDS ${lumivane_ui_inputs} ${lumivane_ui_sources}
    COMMENT "Building the web UI (npm run build in ui/)"
    VERBATIM)
  add_custom_target(lumivane_ui_dist DEPENDS "${lumivane_ui_stamp}")
  set(LUMIVANE_UI_DIST_DEPENDS lumivane_ui_dist "${lumivane_ui_stamp}")
endif()
