# The UI's files and the native pictures, packed into the program at build time. The UI build is a
# command with named inputs and one stamp as its output, so an unchanged tree builds nothing; the
# packer rewrites embedded_assets.cpp only when its content changes, and Ninja then rebuilds nothing
# that depends on it (the file is a byproduct, which Ninja re-stats).
add_executable(talv_asset_packer ${CMAKE_SOURCE_DIR}/cmake/asset_packer.cpp)
target_link_libraries(talv_asset_packer PRIVATE PkgConfig::BROTLI)

set(TALV_WEB_DIR ${CMAKE_SOURCE_DIR}/web)
# What `npm run build` (the bundler alone; the type check runs with the UI's tests) reads: the sources,
# the platform icons and the mark it copies, its configuration and the installed packages.
# node_modules/.package-lock.json is rewritten by every npm install; globbed, so that its appearing
# later reconfigures the tree.
file(GLOB_RECURSE TALV_WEB_INPUTS CONFIGURE_DEPENDS
     ${TALV_WEB_DIR}/src/* ${TALV_WEB_DIR}/platforms/* ${TALV_WEB_DIR}/public/*
     ${CMAKE_SOURCE_DIR}/cmake/placeholder-ui/*)
file(GLOB TALV_WEB_CONFIG CONFIGURE_DEPENDS
     ${TALV_WEB_DIR}/package.json ${TALV_WEB_DIR}/package-lock.json ${TALV_WEB_DIR}/tsconfig*.json
     ${TALV_WEB_DIR}/vite.config.ts ${TALV_WEB_DIR}/index.html ${TALV_WEB_DIR}/node_modules/.package-lock.json)
list(APPEND TALV_WEB_INPUTS ${TALV_WEB_CONFIG})
list(APPEND TALV_WEB_INPUTS ${CMAKE_SOURCE_DIR}/icons/logo.ico)

# The window's icon at every size GTK keeps for one (it drops 512 px and more), from the hicolor
# pictures the install rules draw; the tray's picture as it is.
set(TALV_BUILTIN_IMAGES "tray.png=${CMAKE_SOURCE_DIR}/icons/tray.png")
set(TALV_BUILTIN_IMAGE_FILES ${CMAKE_SOURCE_DIR}/icons/tray.png)
foreach(size IN LISTS TALV_ICON_SIZES)
  if(size LESS 512)
    set(png ${TALV_PACKAGING_DIR}/icons/${size}/${TALV_APP_ID}.png)
    list(APPEND TALV_BUILTIN_IMAGES "window-icon-${size}.png=${png}")
    list(APPEND TALV_BUILTIN_IMAGE_FILES ${png})
  endif()
endforeach()
string(REPLACE ";" "|" TALV_BUILTIN_IMAGES_ARG "${TALV_BUILTIN_IMAGES}")

set(TALV_EMBEDDED_ASSETS ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/generated/embedded_assets.stamp
  BYPRODUCTS ${TALV_EMBEDDED_ASSETS}
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DPACKER=$<TARGET_FILE:talv_asset_packer>
          "-DIMAGES=${TALV_BUILTIN_IMAGES_ARG}" -DOUT=${TALV_EMBEDDED_ASSETS}
          -P ${CMAKE_SOURCE_DIR}/cmake/build_web_assets.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/generated/embedded_assets.stamp
  DEPENDS talv_asset_packer ${TALV_WEB_INPUTS} ${TALV_BUILTIN_IMAGE_FILES} ${CMAKE_SOURCE_DIR}/cmake/build_web_assets.cmake
  COMMENT "Building and packing the UI's files"
  VERBATIM)
add_custom_target(talv_web_assets DEPENDS ${CMAKE_BINARY_DIR}/generated/embedded_assets.stamp)
target_sources(talv_app PRIVATE ${TALV_EMBEDDED_ASSETS})
add_dependencies(talv_app talv_web_assets)
