# Every subsystem object library joins this interface target, so the program
# and the tests link all of them (and their dependencies) with one name.
add_library(tavirel_subsystems INTERFACE)

# The test build links everything as shared objects: each of the many test programs then
# carries only its own code, not one more copy of the whole program (with the sanitizers'
# data a copy is over 100 MB, and the build would need several GB of disk).
option(TAVIREL_SHARED "Link the adapters and the subsystems as shared libraries" OFF)
if(TAVIREL_SHARED)
  set(TAVIREL_LIBRARY_KIND SHARED)
else()
  set(TAVIREL_LIBRARY_KIND STATIC)
endif()

# tavirel_adapter(name deps...): an ordinary static library from the .cpp files of the folder.
function(tavirel_adapter name)
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*/*.cpp)
  if(_src)
    add_library(tavirel_${name} ${TAVIREL_LIBRARY_KIND} ${_src})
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
  # Listed for the shared library below and for the layer check of the built objects.
  set_property(GLOBAL APPEND PROPERTY TAVIREL_SUBSYSTEMS tavirel_${name})
  if(NOT TAVIREL_SHARED)
    target_link_libraries(tavirel_subsystems INTERFACE tavirel_${name} $<TARGET_OBJECTS:tavirel_${name}>)
  endif()
endfunction()

# With TAVIREL_SHARED, after the last subsystem: their objects as one shared library.
function(tavirel_join_subsystems)
  if(TAVIREL_SHARED)
    get_property(_subs GLOBAL PROPERTY TAVIREL_SUBSYSTEMS)
    add_library(tavirel_core SHARED)
    target_link_libraries(tavirel_core PUBLIC ${_subs})
    target_link_libraries(tavirel_subsystems INTERFACE tavirel_core)
  endif()
endfunction()
