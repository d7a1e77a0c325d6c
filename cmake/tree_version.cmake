# tree_version(OUT SOURCE FALLBACK): the one version of every program, from the tree's tag.
# At a tag v1.2.3 it is 1.2.3; N commits past it 1.2.3+N.gHASH; with changes not committed
# .dirty after it; with no tag FALLBACK+gHASH; outside git FALLBACK. Each form is a Debian
# upstream version as it is.
function(tree_version out source fallback)
  set(version "${fallback}")
  find_program(GIT git)
  if(GIT)
    execute_process(COMMAND ${GIT} -C ${source} describe --tags --match "v[0-9]*" --long --dirty --abbrev=10
                    OUTPUT_VARIABLE described OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
    if(NOT failed AND described MATCHES "^v([0-9][0-9A-Za-z.]*)-([0-9]+)-g([0-9a-f]+)(-dirty)?$")
      set(version "${CMAKE_MATCH_1}")
      if(NOT CMAKE_MATCH_2 STREQUAL "0")
        set(version "${version}+${CMAKE_MATCH_2}.g${CMAKE_MATCH_3}")
      endif()
      if(CMAKE_MATCH_4)
        set(version "${version}.dirty")
      endif()
    else()
      execute_process(COMMAND ${GIT} -C ${source} describe --always --dirty --abbrev=10
                      OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
      if(NOT failed AND commit MATCHES "^([0-9a-f]+)(-dirty)?$")
        set(version "${fallback}+g${CMAKE_MATCH_1}")
        if(CMAKE_MATCH_2)
          set(version "${version}.dirty")
        endif()
      endif()
    endif()
  endif()
  set(${out} "${version}" PARENT_SCOPE)
endfunction()
