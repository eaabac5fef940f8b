# lv_* commands on EtherCAT against the simulated hand (needs root for the
# network namespace; not part of the pass/fail suite).
if(TARGET morvane_lv_sim AND TARGET kit_ethercat_sim AND NOT WIN32)
  kit_add_bench(bench_lv_ethercat_commands SOURCES ${KIT_BENCH_DIR}/bench_lv_ethercat_commands.cpp
    LIBS morvane_lv_sim kit_ethercat_sim)
endif()
