# One interface target carries the warning set; every target of the project links it.
add_library(torv_warnings INTERFACE)
target_compile_options(torv_warnings INTERFACE
  -Wall -Wextra -Wcast-qual -Woverloaded-virtual -Wnon-virtual-dtor -Wformat=2)
if(TORV_WERROR)
  target_compile_options(torv_warnings INTERFACE -Werror)
endif()
target_compile_definitions(torv_warnings INTERFACE
  QT_NO_FOREACH
  QT_DISABLE_DEPRECATED_BEFORE=0x050F00)
