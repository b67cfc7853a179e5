# What `cmake --install` puts into the prefix: the public header; the shared
# library with its version links, the static one without the Java bridge,
# and the bridge's field-access library; the jar and its javadoc; h263enc and its FFmpeg module;
# the README; the CMake package (vxh263enc::vxh263enc,
# vxh263enc::vxh263enc_static) and vxh263enc.pc. Installed files find each
# other relative to themselves, so the prefix may be moved as a whole.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(vxh263_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/vxh263enc)
set(vxh263_java_dir ${CMAKE_INSTALL_DATADIR}/java)

set(vxh263_targets vxh263enc vxh263enc_static)
if(TARGET vxutil)
  list(APPEND vxh263_targets vxutil)
endif()
install(TARGETS ${vxh263_targets} EXPORT vxh263encTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/vxh263enc.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(TARGET h263enc)
  file(RELATIVE_PATH bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(h263enc PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_lib}")
  install(TARGETS h263enc RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET h263enc-libav)
  install(TARGETS h263enc-libav LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/h263enc)
endif()
if(TARGET gstvxh263enc)
  set_target_properties(gstvxh263enc PROPERTIES INSTALL_RPATH "$ORIGIN/..")
endif()
if(TARGET vxh263enc_jar)
  get_target_property(jar vxh263enc_jar JAR_FILE)
  get_target_property(javadoc_jar vxh263enc_javadoc JAR_FILE)
  install(FILES ${jar} ${javadoc_jar} DESTINATION ${vxh263_java_dir})
endif()

install(EXPORT vxh263encTargets NAMESPACE vxh263enc:: DESTINATION ${vxh263_cmake_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/vxh263encConfig.cmake.in
  ${PROJECT_BINARY_DIR}/vxh263encConfig.cmake INSTALL_DESTINATION ${vxh263_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vxh263encConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vxh263encConfig.cmake ${PROJECT_BINARY_DIR}/vxh263encConfigVersion.cmake
  DESTINATION ${vxh263_cmake_dir})

# pkg-config: the prefix is taken from where the file lies unless the
# library folder was given as an absolute path.
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR})
  set(pc_prefix ${CMAKE_INSTALL_PREFIX})
else()
  file(RELATIVE_PATH pc_to_prefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
  set(pc_prefix "\${pcfiledir}/${pc_to_prefix}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE ${CMAKE_INSTALL_${dir}})
    set(pc_${dir} ${CMAKE_INSTALL_${dir}})
  else()
    set(pc_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/vxh263enc.pc CONTENT [[
prefix=@pc_prefix@
libdir=@pc_LIBDIR@
includedir=@pc_INCLUDEDIR@

Name: vxh263enc
Description: H.263 (1996) baseline video encoder
Version: @PROJECT_VERSION@
Libs: -L${libdir} -lvxh263enc
Libs.private: -l@VXH263_CXX_RUNTIME@ -lm
Cflags: -I${includedir}
]] @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vxh263enc.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
