# Per-package settings, read by cpack for each generator.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
elseif(CPACK_GENERATOR STREQUAL "STGZ")
  set(CPACK_PACKAGING_INSTALL_PREFIX "/")
endif()
