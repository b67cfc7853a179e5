# The include graph of the source folders held against the layering: no
# folder may include, directly or through others, a folder that includes
# it back, and no part may include what its never-rules forbid.
#   cmake -DROOT=<source tree> -P scripts/check_layers.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT ROOT)
  get_filename_component(ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
endif()

set(folders base api include jni encoder bitstream transform motion ratecontrol tools)
# The parts of the layering, by folder.
set(part_api Face)
set(part_include Face)
set(part_jni Face)
set(part_encoder Driver)
set(part_ratecontrol Rate)
set(part_motion Motion)
set(part_transform Transform)
set(part_bitstream Bitstream)
set(part_tools Tool)
set(part_base Base)
# part:part:why
set(never
  "Motion:Face:subsystems never reach the exported layer"
  "Transform:Face:kernels see pointers, strides and tables"
  "Bitstream:Face:the writer knows bits, not encoders"
  "Rate:Face:rate control owns its own state"
  "Motion:Driver:no upward includes"
  "Transform:Driver:no upward includes"
  "Bitstream:Driver:no upward includes"
  "Rate:Driver:no upward includes"
  "Bitstream:Motion:vectors arrive as values"
  "Motion:Bitstream:search needs no code tables"
  "Transform:Motion:independent stages"
  "Tool:Driver:the tool uses the public header only"
  "Base:Face:shared by all, it includes none of them"
  "Base:Driver:shared by all, it includes none of them")

set(failures "")
foreach(from ${folders})
  set(edges_${from} "")
  file(GLOB_RECURSE sources "${ROOT}/${from}/*.cpp" "${ROOT}/${from}/*.h" "${ROOT}/${from}/*.c")
  foreach(source ${sources})
    file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[A-Za-z0-9_]+/")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([A-Za-z0-9_]+)/.*" "\\1" to "${line}")
      if(to STREQUAL from OR NOT to IN_LIST folders)
        continue()
      endif()
      file(RELATIVE_PATH where "${ROOT}" "${source}")
      if(NOT to IN_LIST edges_${from})
        list(APPEND edges_${from} ${to})
        set(example_${from}_${to} "${where}")
      endif()
      foreach(rule ${never})
        string(REPLACE ":" ";" rule_parts "${rule}")
        list(GET rule_parts 0 rule_from)
        list(GET rule_parts 1 rule_to)
        list(GET rule_parts 2 rule_why)
        if(part_${from} STREQUAL rule_from AND part_${to} STREQUAL rule_to)
          string(APPEND failures "  ${where} includes ${to}/: never ${rule_from} -> ${rule_to} (${rule_why})\n")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()

# A cycle: a folder that reaches itself through the include edges.
foreach(start ${folders})
  set(reached "")
  set(frontier ${edges_${start}})
  set(path_${start} "${start}")
  foreach(next ${edges_${start}})
    set(path_${next} "${start} -> ${next}")
  endforeach()
  while(frontier)
    list(POP_FRONT frontier node)
    if(node IN_LIST reached)
      continue()
    endif()
    list(APPEND reached ${node})
    foreach(next ${edges_${node}})
      if(NOT next IN_LIST reached)
        if(NOT DEFINED path_${next} OR next STREQUAL start)
          set(path_${next} "${path_${node}} -> ${next}")
        endif()
        list(APPEND frontier ${next})
      endif()
    endforeach()
  endwhile()
  if(start IN_LIST reached)
    string(APPEND failures "  folder cycle: ${path_${start}} (for example ${example_${start}_${edges_${start}}})\n")
  endif()
  foreach(node ${folders})
    unset(path_${node})
  endforeach()
endforeach()

if(failures)
  message(FATAL_ERROR "layering broken:\n${failures}")
endif()
set(summary "")
foreach(from ${folders})
  if(edges_${from})
    list(JOIN edges_${from} " " joined)
    string(APPEND summary "  ${from} -> ${joined}\n")
  endif()
endforeach()
message(STATUS "layering holds:\n${summary}")
