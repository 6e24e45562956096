# Drawings several window programs show (add, remove, brush, device, tools, puzzle buttons; the reader
# and user icons).
get_filename_component(TORV_SHARED_ICONS ${CMAKE_CURRENT_LIST_DIR}/../common/widgets/icons ABSOLUTE)
# The zone (loop) and relay pictures the trees of the client and the configurator show.
get_filename_component(TORV_UNIT_PICTURES ${CMAKE_CURRENT_LIST_DIR}/../common/widgets/units ABSOLUTE)

# torv_render_icons(<output list variable> SIZE <pixels> SUFFIX <png|ico> DESTINATION <folder>
#                   SOURCES <drawing.svg>...)
# Renders each SVG drawing (relative to the current source folder, or an absolute path such as a shared
# drawing under ${TORV_SHARED_ICONS}) into <folder>/<name>.<suffix> at build time and gives the list of
# pictures, for the target's resources.
function(torv_render_icons out_var)
  cmake_parse_arguments(I "" "SIZE;SUFFIX;DESTINATION" "SOURCES" ${ARGN})
  set(outputs)
  foreach(svg IN LISTS I_SOURCES)
    get_filename_component(name ${svg} NAME_WE)
    if(NOT IS_ABSOLUTE ${svg})
      set(svg ${CMAKE_CURRENT_SOURCE_DIR}/${svg})
    endif()
    set(output ${I_DESTINATION}/${name}.${I_SUFFIX})
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${I_DESTINATION}
      # A sanitizer build (TORV_BUILD_FUZZ) must not fail the build on the toolkit's exit-time leaks.
      COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
              $<TARGET_FILE:torv_iconrender> ${svg} ${output} ${I_SIZE}
      DEPENDS torv_iconrender ${svg}
      COMMENT "Rendering ${name}.${I_SUFFIX}"
      VERBATIM)
    list(APPEND outputs ${output})
  endforeach()
  set(${out_var} ${outputs} PARENT_SCOPE)
endfunction()
