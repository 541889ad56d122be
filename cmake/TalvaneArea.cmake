# talvane_area(<name> [LIBS <libraries>...])
# One OBJECT library per folder of app/, built from every .cpp in that folder and
# linked into the one shared App. Logic areas link Qt Core/Network only; areas
# with screens add Qt6::Widgets themselves.
function(talvane_area name)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    if(NOT sources)
        return()
    endif()
    file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    add_library(app_${name} OBJECT ${sources} ${headers})
    target_include_directories(app_${name} PUBLIC ${PROJECT_SOURCE_DIR}/app)
    target_link_libraries(app_${name} PUBLIC Qt6::Core ${ARG_LIBS})
    set_property(GLOBAL APPEND PROPERTY TALVANE_AREAS app_${name})
endfunction()
