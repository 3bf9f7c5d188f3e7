# Builds the Debian package from a built tree and unpacks it for the package
# tests: OUT_DIR gets the .deb and, in root/, its files as dpkg would install
# them. Run with -DCPACK=<cpack> -DBUILD_DIR=<build folder> -DOUT_DIR=<folder>.
foreach(var CPACK BUILD_DIR OUT_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "build_package.cmake needs -D${var}=...")
  endif()
endforeach()

file(REMOVE_RECURSE ${OUT_DIR})
execute_process(COMMAND ${CPACK} -G DEB --config ${BUILD_DIR}/CPackConfig.cmake -B ${OUT_DIR}
                COMMAND_ERROR_IS_FATAL ANY)
file(GLOB packages ${OUT_DIR}/*.deb)
list(LENGTH packages count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one .deb in ${OUT_DIR}, found: ${packages}")
endif()
execute_process(COMMAND dpkg-deb -x ${packages} ${OUT_DIR}/root COMMAND_ERROR_IS_FATAL ANY)
