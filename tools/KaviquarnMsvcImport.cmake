# Part of the CMake packages of a Windows install: an application built with
# Visual C++, clang-cl or clang for a *-windows-msvc target links through the
# Microsoft import library (lib/<library>.lib); MinGW applications keep
# MinGW's (lib/<library>.dll.a). Included by the packages' configuration files.
if(MSVC OR CMAKE_CXX_SIMULATE_ID STREQUAL "MSVC" OR CMAKE_C_SIMULATE_ID STREQUAL "MSVC")
  foreach(_kaviquarn_target Kaviquarn::kaviquarntraderapi_se Kaviquarn::kaviquarnmduserapi_se)
    if(TARGET ${_kaviquarn_target})
      get_target_property(_kaviquarn_configs ${_kaviquarn_target} IMPORTED_CONFIGURATIONS)
      foreach(_kaviquarn_config IN LISTS _kaviquarn_configs)
        get_target_property(_kaviquarn_implib ${_kaviquarn_target} IMPORTED_IMPLIB_${_kaviquarn_config})
        string(REGEX REPLACE "\\.dll\\.a$" ".lib" _kaviquarn_implib "${_kaviquarn_implib}")
        set_property(TARGET ${_kaviquarn_target} PROPERTY IMPORTED_IMPLIB_${_kaviquarn_config} "${_kaviquarn_implib}")
      endforeach()
    endif()
  endforeach()
  unset(_kaviquarn_target)
  unset(_kaviquarn_configs)
  unset(_kaviquarn_config)
  unset(_kaviquarn_implib)
endif()
