# Run as a script at build time: builds the UI when it can, then packs its output and IMAGES (a list of
# name=file, separated by "|") into OUT. The UI is built only when web/package.json exists and its
# node_modules are installed; otherwise the placeholder page stands in, so the native build never
# depends on npm.
set(web "${SOURCE_DIR}/web")
if(EXISTS "${web}/package.json" AND EXISTS "${web}/node_modules")
  execute_process(COMMAND npm run build --silent WORKING_DIRECTORY "${web}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm run build in web/ failed (${rc})")
  endif()
  set(dir "${web}/dist")
else()
  set(dir "${SOURCE_DIR}/cmake/placeholder-ui")
endif()
string(REPLACE "|" ";" images "${IMAGES}")
execute_process(COMMAND "${PACKER}" "${OUT}" "${dir}" ${images} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "asset_packer failed (${rc})")
endif()
