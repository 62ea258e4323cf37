# qdx_add_subdirectories(dir ...): adds each listed folder that has a CMakeLists.txt,
# so a module folder joins the build as soon as it has one.
function(qdx_add_subdirectories)
  foreach(dir IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()
