# AUTOMOC stays on only for the targets that declare Qt objects.
#
# With AUTOMOC on, every target gets an autogen step and a generated unit
# that includes its moc output, even when there is none: that empty unit
# still loads the target's precompiled header and is compiled under the
# sanitizers, for nothing. Most targets (libraries of plain code, test
# programs) declare no Qt object at all.
#
# The decision is taken at configure time and is conservative: a target
# keeps AUTOMOC when any of its sources, or any header beside a source with
# the same base name (the headers AUTOMOC itself looks at), mentions a
# marker moc acts on, even in a comment; or when a source cannot be read
# now (generated, other than rcc's output, or named through a generator
# expression). A file that
# gains its first Qt object in a target without one needs cmake to run
# again (the link then reports the missing staticMetaObject otherwise).

set(QL_MOC_MARKERS
  "Q_OBJECT|Q_GADGET|Q_NAMESPACE|Q_PLUGIN_METADATA|Q_INTERFACES|Q_SIGNALS|Q_SLOTS|QML_ELEMENT|signals:|slots:|[.]moc[\">]|moc_")

# TRUE in out_var when `file` (an absolute path) mentions a marker or cannot
# be read. Answers are kept for the run: many targets share files.
function(_ql_file_needs_moc file out_var)
  string(MAKE_C_IDENTIFIER "${file}" key)
  get_property(known GLOBAL PROPERTY QL_MOC_FILE_${key} SET)
  if(known)
    get_property(answer GLOBAL PROPERTY QL_MOC_FILE_${key})
  elseif(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
    set(answer TRUE)
  else()
    file(READ "${file}" text)
    if(text MATCHES "${QL_MOC_MARKERS}")
      set(answer TRUE)
    else()
      set(answer FALSE)
    endif()
    set_property(GLOBAL PROPERTY QL_MOC_FILE_${key} ${answer})
  endif()
  set(${out_var} ${answer} PARENT_SCOPE)
endfunction()

# TRUE in out_var when target `target` needs moc.
function(_ql_target_needs_moc target out_var)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(${out_var} FALSE PARENT_SCOPE)
  if(NOT sources)
    return()
  endif()
  foreach(source IN LISTS sources)
    if(source MATCHES "\\$<")
      set(${out_var} TRUE PARENT_SCOPE)
      return()
    endif()
    get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${source_dir}")
    # What rcc writes for a resource declares nothing for moc.
    if(path MATCHES "/\\.rcc/qrc_[^/]*\\.cpp$")
      continue()
    endif()
    set(candidates "${path}")
    if(path MATCHES "\\.(c|cc|cpp|cxx|c\\+\\+|mm)$")
      get_filename_component(folder "${path}" DIRECTORY)
      get_filename_component(base "${path}" NAME_WLE)
      file(GLOB siblings LIST_DIRECTORIES false "${folder}/${base}.*" "${folder}/${base}_p.*")
      foreach(sibling IN LISTS siblings)
        if(sibling MATCHES "\\.(h|hh|h\\+\\+|hm|hpp|hxx|in|txx)$")
          list(APPEND candidates "${sibling}")
        endif()
      endforeach()
    endif()
    foreach(candidate IN LISTS candidates)
      _ql_file_needs_moc("${candidate}" needs)
      if(needs)
        set(${out_var} TRUE PARENT_SCOPE)
        return()
      endif()
    endforeach()
  endforeach()
endfunction()

# Turns AUTOMOC off for every target under `folder` (recursively) that
# does not need it. The precompiled headers' targets keep it: any change
# to how a header is precompiled gives a header of other bytes, on which
# every compile of the project depends, so every compile cached before
# (ccache, shared between checkouts) would be missed; their two empty units
# cost far less.
function(ql_automoc_where_needed folder)
  get_property(targets DIRECTORY "${folder}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    if(target MATCHES "^ql_pch_")
      continue()
    endif()
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(automoc ${target} AUTOMOC)
    if(NOT automoc)
      continue()
    endif()
    _ql_target_needs_moc(${target} needs)
    if(NOT needs)
      set_target_properties(${target} PROPERTIES AUTOMOC OFF)
    endif()
  endforeach()
  get_property(subfolders DIRECTORY "${folder}" PROPERTY SUBDIRECTORIES)
  foreach(subfolder IN LISTS subfolders)
    ql_automoc_where_needed("${subfolder}")
  endforeach()
endfunction()
