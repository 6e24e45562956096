# Precompiled Qt headers. Every source file of the project parses much the same Qt Core and Network
# headers, so they are compiled once and every target reuses them (REUSE_FROM). One header set serves
# every target whatever Qt modules it links, because the headers below read none of the per-module
# QT_*_LIB definitions (QtTest's do, and stay out). The set is kept to what nearly every file includes:
# each compile maps the whole precompiled header, and adding the Gui and Widgets headers tripled it and
# cost the files that do not use them more than it saved the ones that do. Every target compiles with
# the flags that GCC checks alike (-fPIC from Qt, the build type's optimisation, the torv_warnings
# definitions; the tests' lighter optimisation is accepted too). GCC's -Winvalid-pch with -Werror turns
# any mismatch into a build error rather than a silent slowdown.
#   torv_precompile_qt_headers(): call once at the end of the top folder, after every target exists.
option(TORV_PCH "Precompile the Qt headers once and reuse them in every target" ON)

set(TORV_PCH_HEADERS
  # Core
  <QtGlobal> <QObject> <QString> <QStringList> <QByteArray> <QList> <QMap> <QHash> <QSet> <QVariant>
  <QPointer> <QDate> <QDateTime> <QElapsedTimer> <QTimer> <QFile> <QFileInfo> <QDir> <QSaveFile>
  <QTemporaryDir> <QIODevice> <QDataStream> <QTextStream> <QSettings> <QCoreApplication> <QThread>
  <QMutex> <QMutexLocker> <QRegularExpression> <QCryptographicHash> <QProcess> <QtEndian>
  <QAbstractTableModel> <QItemSelectionModel> <QSortFilterProxyModel>
  # Network
  <QHostAddress> <QTcpSocket> <QTcpServer> <QUdpSocket> <QNetworkDatagram>)

function(_torv_pch_targets_in dir out_var)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _torv_pch_targets_in(${sub} sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out_var} ${targets} PARENT_SCOPE)
endfunction()

# A program or test whose sources list no header keeps its Q_OBJECT classes in its .cpp files, whose
# moc output they include themselves: the target's mocs_compilation.cpp is then an empty placeholder.
# Mapping the precompiled header costs such a file about two seconds against a few hundredths without,
# and there are a couple of hundred of them.
function(_torv_pch_skip_empty_moc_file target)
  get_target_property(type ${target} TYPE)
  get_target_property(automoc ${target} AUTOMOC)
  get_target_property(sources ${target} SOURCES)
  if(NOT type STREQUAL "EXECUTABLE" OR NOT automoc)
    return()
  endif()
  foreach(source IN LISTS sources)
    if(source MATCHES "\\.(h|hpp)$")
      return()
    endif()
  endforeach()
  get_target_property(binary_dir ${target} BINARY_DIR)
  set_source_files_properties(${binary_dir}/${target}_autogen/mocs_compilation.cpp
    TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()

function(torv_precompile_qt_headers)
  if(NOT TORV_PCH OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  # The host takes Qt Core's usage requirements (its definitions, -fPIC) like every target, but only the
  # include folders of Qt Network: its QT_NETWORK_LIB definition made here would have to be made in every
  # target that reuses the headers.
  add_library(torv_pch STATIC ${PROJECT_SOURCE_DIR}/cmake/pch/PchHost.cpp)
  target_link_libraries(torv_pch PRIVATE Qt6::Core torv_warnings)
  target_include_directories(torv_pch SYSTEM PRIVATE $<TARGET_PROPERTY:Qt6::Network,INTERFACE_INCLUDE_DIRECTORIES>)
  target_precompile_headers(torv_pch PRIVATE ${TORV_PCH_HEADERS})
  set_target_properties(torv_pch PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)

  _torv_pch_targets_in(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(links ${target} LINK_LIBRARIES)
    if(target STREQUAL "torv_pch" OR NOT links OR NOT "torv_warnings" IN_LIST links)
      continue()
    endif()
    if(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "EXECUTABLE")
      target_precompile_headers(${target} REUSE_FROM torv_pch)
      _torv_pch_skip_empty_moc_file(${target})
    endif()
  endforeach()
endfunction()
