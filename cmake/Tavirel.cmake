# Every subsystem object library joins this interface target, so the program
# and the tests link all of them (and their dependencies) with one name.
add_library(tavirel_subsystems INTERFACE)

# tavirel_adapter(name deps...): an ordinary static library from the .cpp files of the folder.
function(tavirel_adapter name)
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*/*.cpp)
  if(_src)
    add_library(tavirel_${name} STATIC ${_src})
    target_include_directories(tavirel_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(tavirel_${name} PUBLIC ${ARGN})
  else()
    add_library(tavirel_${name} INTERFACE)
    target_include_directories(tavirel_${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(tavirel_${name} INTERFACE ${ARGN})
  endif()
endfunction()

# tavirel_subsystem(name deps...): an object library joined to tavirel_subsystems.
function(tavirel_subsystem name)
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT _src)
    return()
  endif()
  add_library(tavirel_${name} OBJECT ${_src})
  target_include_directories(tavirel_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(tavirel_${name} PUBLIC ${ARGN})
  target_link_libraries(tavirel_subsystems INTERFACE tavirel_${name} $<TARGET_OBJECTS:tavirel_${name}>)
endfunction()
