# orvane-check's arguments and exit status, on the generated sample tables.
#   cmake -DCHECK=<orvane-check> -DSAMPLES=<folder> -DSCRATCH=<folder> -P CommandLineTest.cmake
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})
file(WRITE ${SCRATCH}/right-password "orvane\n")
file(WRITE ${SCRATCH}/wrong-password "Orvane\n")

# expect(<exit status> <output must match regex or "">  args...)
function(expect status pattern)
  execute_process(COMMAND ${CHECK} ${ARGN} INPUT_FILE /dev/null
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result STREQUAL "${status}")
    message(SEND_ERROR "orvane-check ${ARGN}: exit status ${result}, expected ${status}\n${out}${err}")
  elseif(pattern AND NOT out MATCHES "${pattern}")
    message(SEND_ERROR "orvane-check ${ARGN}: output does not match ${pattern}:\n${out}")
  endif()
endfunction()

set(customers ${SAMPLES}/CUSTOMER.DB)
set(secret ${SAMPLES}/GEHEIM.DB)

# A wrong call has the status every tool gives it; an unreadable table has one of its own.
expect(64 "")
expect(64 "" --bogus ${customers})
expect(64 "" ${customers} --password-file)
expect(64 "" ${customers} ${secret})
expect(2 "" ${SAMPLES}/missing.db)
# No password: no file given and standard input is no terminal.
expect(2 "" ${secret})
expect(2 "" ${secret} --password-file ${SCRATCH}/wrong-password)
expect(2 "" ${secret} --password-file ${SCRATCH}/no-such-file)
expect(0 "^[^\n]*GEHEIM.DB: in Ordnung\n$" ${secret} --password-file ${SCRATCH}/right-password)
expect(0 "^[^\n]*CUSTOMER.DB: in Ordnung\n$" ${customers})

# A copy whose data block is cut off: one problem a line, then the count.
file(COPY ${SAMPLES}/CUSTOMER.DB ${SAMPLES}/CUSTOMER.MB DESTINATION ${SCRATCH})
file(RENAME ${SCRATCH}/CUSTOMER.DB ${SCRATCH}/whole.db)
execute_process(COMMAND head -c 2048 ${SCRATCH}/whole.db OUTPUT_FILE ${SCRATCH}/CUSTOMER.DB)
expect(1 "^Datei ist 2048 Bytes lang statt [0-9]+ \\([0-9]+ Blöcke\\)\n(.*\n)*[^\n]*CUSTOMER.DB: [0-9]+ Probleme?\n$" ${SCRATCH}/CUSTOMER.DB)

# --repair: never onto the table's own files, options of its own only with it.
expect(64 "" ${customers} --orphans)
expect(64 "" ${customers} --repair ${SAMPLES}/customer.px)
expect(64 "" ${SCRATCH}/whole.db --repair ${SCRATCH}/WHOLE.DB)
# The sound sample comes back whole; the cut copy loses the records past the end, and says so.
file(MAKE_DIRECTORY ${SCRATCH}/repaired)
expect(0 "^0 Datensätze übernommen|^[0-9]+ Datensätze übernommen, 0 verworfen, 0 BLOBs verloren\n$" ${customers} --repair ${SCRATCH}/repaired/KUNDEN.DB)
expect(0 "in Ordnung" ${SCRATCH}/repaired/KUNDEN.DB)
expect(1 "\n0 Datensätze übernommen, [1-9][0-9]* verworfen, 0 BLOBs verloren\n$" ${SCRATCH}/CUSTOMER.DB --repair ${SCRATCH}/repaired/CUT.DB)
expect(0 "in Ordnung" ${SCRATCH}/repaired/CUT.DB)
# The encrypted sample, under its password.
expect(0 "0 verworfen" ${secret} --repair ${SCRATCH}/repaired/GEHEIM.DB --password-file ${SCRATCH}/right-password)
expect(0 "in Ordnung" ${SCRATCH}/repaired/GEHEIM.DB --password-file ${SCRATCH}/right-password)
