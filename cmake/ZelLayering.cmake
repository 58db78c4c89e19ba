# The libraries in their layers, lowest first. Each may link only libraries of the layers below
# its own, so that the layers stay one-way; the check runs at every configure and stops it with
# the offending link named. A new library takes its place here or the configure fails.
set(ZEL_LAYERS
  "zel_base zel_target"
  "zel_log"
  "zel_package"
  "zel_driver zel_sim"
  "reset_memory_run zel_fixtures"
  "zel_commands zel_sim_test_main reset_memory_test_support")
# The simulated device is an independent witness of the protocol: below it, only zel_base.
set(ZEL_ONLY_LINKS_zel_sim zel_base)

# The project's own libraries that `target` links, whatever the link's kind or condition.
function(zel_own_links target out)
  set(links)
  foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(listed ${target} ${property})
    if(listed)
      list(APPEND links ${listed})
    endif()
  endforeach()
  string(REGEX MATCHALL "(zel|reset_memory)_[a-z_]+" own "${links}")
  list(REMOVE_DUPLICATES own)
  set(${out} ${own} PARENT_SCOPE)
endfunction()

function(zel_check_layering)
  set(below)
  set(known)
  foreach(layer ${ZEL_LAYERS})
    string(REPLACE " " ";" layer "${layer}")
    list(APPEND known ${layer})
  endforeach()
  foreach(layer ${ZEL_LAYERS})
    string(REPLACE " " ";" layer "${layer}")
    foreach(target ${layer})
      if(NOT TARGET ${target})
        continue()
      endif()
      set(allowed ${below})
      if(DEFINED ZEL_ONLY_LINKS_${target})
        set(allowed ${ZEL_ONLY_LINKS_${target}})
      endif()
      zel_own_links(${target} links)
      foreach(link ${links})
        if(NOT link IN_LIST known)
          message(FATAL_ERROR "${target} links ${link}, which has no layer in cmake/ZelLayering.cmake")
        elseif(NOT link IN_LIST allowed)
          message(FATAL_ERROR "${target} links ${link}, which is not below it in cmake/ZelLayering.cmake")
        endif()
      endforeach()
    endforeach()
    list(APPEND below ${layer})
  endforeach()
endfunction()
