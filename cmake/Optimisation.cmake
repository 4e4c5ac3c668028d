# Optimisation settings, in one place. The build type sets the level of everything; the few
# sources whose inner loops are a program's whole cost are named here and built at -O3 in
# every configuration (the sanitizer builds too, whose suites run these loops at length). At
# -O2 the compiler vectorises none of those loops: its cost model there takes only loops of a
# known trip count. Results do not depend on the level: float contraction is off everywhere
# and no option allows reassociation or fast math, so every level gives the same bytes.
#
# marvok_hot_sources(target source...)   sources relative to the calling folder
function(marvok_hot_sources target)
  set_property(SOURCE ${ARGN} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS -O3)
endfunction()
