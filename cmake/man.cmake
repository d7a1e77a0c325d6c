# A manual page for every installed program, made at build time from its page of the manual
# in docs/ (cmake/man_page.py), so the two say the same. dds's own is made from its help by
# help2man (dds/CMakeLists.txt).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(MAN_DIR ${CMAKE_BINARY_DIR}/man)
set(MAN_PAGES)

# man_page(NAME PAGE SUMMARY [SEE_ALSO...]): NAME(1) from docs/PAGE.
function(man_page name page summary)
  set(out ${MAN_DIR}/${name}.1)
  add_custom_command(
    OUTPUT ${out} ${out}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${MAN_DIR}
    COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/cmake/man_page.py ${CMAKE_SOURCE_DIR}/docs/${page} ${out}
            ${name} ${summary} ${TREE_VERSION} ${ARGN}
    COMMAND gzip -9nkf ${out}
    DEPENDS ${CMAKE_SOURCE_DIR}/docs/${page} ${CMAKE_SOURCE_DIR}/cmake/man_page.py
    COMMENT "manual page ${name}(1) from docs/${page}"
    VERBATIM)
  set(MAN_PAGES ${MAN_PAGES} ${out} PARENT_SCOPE)
  install(FILES ${out}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

man_page(TABMAKE tabmake.md "make a table from a formula, a list of points or a recording's cycle" dds(1) tabscope(1))
foreach(n 1 2)
  man_page(TABPLAY${n} players.md "play a table through an 8-bit DAC on printer port LPT${n}" dds(1) TABSWP${n}(1)
           TABFINE${n}(1))
  man_page(TABSWP${n} players.md "sweep, step or key a table's frequency on printer port LPT${n}" dds(1)
           TABPLAY${n}(1))
  man_page(TABFINE${n} players.md "play a table with a 31-bit phase on printer port LPT${n}" dds(1) TABPLAY${n}(1))
endforeach()
man_page(tabscope tabscope.md "draw and measure tables and recordings" dds(1) TABMAKE(1))
man_page(dosrun dosrun.md "run a DOS .COM on an emulated 386 wired to the simulated PC" dds(1) TABPLAY1(1))
foreach(g IN LISTS GENERATORS)
  man_page(${g} generators.md "write the table ${g}: one cycle of ${HOLDS_${g}}" dds(1) TABPLAY1(1))
endforeach()
add_custom_target(man_pages ALL DEPENDS ${MAN_PAGES})
