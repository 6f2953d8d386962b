# The generated sources of the application record:
#   asset_table_data.cpp  the web UI's build (LUMIVANE_UI_DIST), by gen_asset_table
#   app_context_data.cpp  config/ and the default window icon, by gen_app_context
# both under ${CMAKE_BINARY_DIR}/generated. A custom command's output can only
# be compiled by a target of the directory that declares it, so the directory
# of that target calls lumivane_app_record_sources(<var>).
#
# Needs ui_build.cmake (LUMIVANE_UI_DIST, LUMIVANE_UI_DIST_DEPENDS) and the
# generator targets of tools/.

set(LUMIVANE_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
set(LUMIVANE_WINDOW_ICON "${CMAKE_SOURCE_DIR}/config/icons/32x32.png" CACHE FILEPATH
  "The default window and tray icon: a 32x32 8-bit RGBA PNG")

function(lumivane_app_record_sources out_var)
  set(config_dir "${CMAKE_SOURCE_DIR}/config")
  file(GLOB grant_files CONFIGURE_DEPENDS "${config_dir}/capabilities/*.json")
  file(GLOB manifest_files CONFIGURE_DEPENDS "${config_dir}/permissions/*.json")
  set(asset_table "${LUMIVANE_GENERATED_DIR}/asset_table_data.cpp")
  set(app_context "${LUMIVANE_GENERATED_DIR}/app_context_data.cpp")
  # The generators are host tools that run once and exit: in a sanitizer
  # build, a leak report about what a library keeps until exit must not fail
  # the build.
  set(run_tool "${CMAKE_COMMAND}" -E env ASAN_OPTIONS=detect_leaks=0)

  add_custom_command(OUTPUT "${asset_table}"
    COMMAND ${run_tool} $<TARGET_FILE:gen_asset_table> --dist "${LUMIVANE_UI_DIST}" --out "${asset_table}"
    DEPENDS gen_asset_table ${LUMIVANE_UI_DIST_DEPENDS}
    COMMENT "Embedding the web UI from ${LUMIVANE_UI_DIST}"
    VERBATIM)
  add_custom_command(OUTPUT "${app_context}"
    COMMAND ${run_tool} $<TARGET_FILE:gen_app_context>
            --config "${config_dir}/lumivane.conf.json"
            --capabilities "${config_dir}/capabilities"
            --permissions "${config_dir}/permissions"
            --icon "${LUMIVANE_WINDOW_ICON}"
            --out "${app_context}"
            --expect-version "${PROJECT_VERSION}"
    DEPENDS gen_app_context "${config_dir}/lumivane.conf.json" ${grant_files} ${manifest_files}
            "${LUMIVANE_WINDOW_ICON}"
    COMMENT "Generating the application record from config/"
    VERBATIM)
  set(${out_var} "${asset_table}" "${app_context}" PARENT_SCOPE)
endfunction()

# Both inputs are part of the source tree: without them there is no program,
# so a missing one stops the configuration rather than shrinking the build.
if(NOT EXISTS "${LUMIVANE_WINDOW_ICON}")
  message(FATAL_ERROR "The window icon ${LUMIVANE_WINDOW_ICON} does not exist: restore config/icons/32x32.png "
    "(git checkout -- config/icons) or set LUMIVANE_WINDOW_ICON to a 32x32 8-bit RGBA PNG.")
endif()
