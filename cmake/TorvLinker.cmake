# The linker. GNU ld spends seconds on each of the two hundred test programs that link the project's
# static libraries; mold (lld where mold is missing) links the same in a fraction of that, which is a
# good share of a cold build on a small machine.
option(TORV_FAST_LINKER "Link with mold, or lld, when the compiler accepts it" ON)
if(TORV_FAST_LINKER)
  include(CheckLinkerFlag)
  foreach(linker mold lld)
    check_linker_flag(CXX "-fuse-ld=${linker}" TORV_HAVE_LINKER_${linker})
    if(TORV_HAVE_LINKER_${linker})
      add_link_options(-fuse-ld=${linker})
      break()
    endif()
  endforeach()
endif()
