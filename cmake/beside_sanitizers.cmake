# all_but_unit_gui_tests: every target "all" builds except the unit and widget
# test programs. ./test builds this in its normal build and runs the virtual-LAN,
# desktop and package tests there; the unit and widget tests it builds and runs
# in the sanitizer build instead (scripts/sanitize asan), so they are compiled
# and run once, not twice.
function(tivaro_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    tivaro_collect_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

tivaro_collect_targets(${PROJECT_SOURCE_DIR} candidates)
get_property(sanitized GLOBAL PROPERTY TIVARO_SANITIZED_TESTS)
set(beside)
foreach(t IN LISTS candidates)
  get_target_property(type ${t} TYPE)
  get_target_property(excluded ${t} EXCLUDE_FROM_ALL)
  if(type STREQUAL "INTERFACE_LIBRARY" OR excluded OR t IN_LIST sanitized)
    continue()
  endif()
  list(APPEND beside ${t})
endforeach()
add_custom_target(all_but_unit_gui_tests)
add_dependencies(all_but_unit_gui_tests ${beside})
