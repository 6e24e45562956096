# A lighter moc for the test programs (cmake/moc-without-qt-includes.in): their sources declare only
# the test classes and the small helpers around them, whose generated code comes out the same without
# Qt's include folders, in a fifth of the time.
#   torv_light_moc(<target>): call for a test program.
option(TORV_LIGHT_TEST_MOC "Run moc over the test programs without Qt's include folders" ON)

if(TORV_LIGHT_TEST_MOC)
  get_target_property(_torv_qt_moc Qt6::moc IMPORTED_LOCATION)
  get_target_property(_torv_qt_includes Qt6::Core INTERFACE_INCLUDE_DIRECTORIES)
  get_target_property(_torv_qt_platform_includes Qt6::Platform INTERFACE_INCLUDE_DIRECTORIES)
  list(APPEND _torv_qt_includes ${_torv_qt_platform_includes})
  set(TORV_QT_MOC ${_torv_qt_moc})
  set(TORV_QT_HEADERS)
  set(TORV_QT_MKSPECS)
  foreach(dir IN LISTS _torv_qt_includes)
    if(dir MATCHES "^(.*)/QtCore$")
      set(TORV_QT_HEADERS ${CMAKE_MATCH_1})
    elseif(dir MATCHES "^(.*/mkspecs)/")
      set(TORV_QT_MKSPECS ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(TORV_QT_MOC AND TORV_QT_HEADERS AND TORV_QT_MKSPECS AND CMAKE_HOST_UNIX)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/moc-without-qt-includes.in
      ${CMAKE_BINARY_DIR}/moc-without-qt-includes @ONLY
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  else()
    set(TORV_LIGHT_TEST_MOC OFF)
  endif()
endif()

function(torv_light_moc target)
  if(TORV_LIGHT_TEST_MOC)
    set_target_properties(${target} PROPERTIES AUTOMOC_EXECUTABLE ${CMAKE_BINARY_DIR}/moc-without-qt-includes)
  endif()
endfunction()
