# orvane-dump's options and exit status, on the generated sample tables.
#   cmake -DDUMP=<orvane-dump> -DSAMPLES=<folder> -DSCRATCH=<folder> -P CommandLineTest.cmake
file(MAKE_DIRECTORY ${SCRATCH})
file(WRITE ${SCRATCH}/right-password "orvane\n")
file(WRITE ${SCRATCH}/wrong-password "Orvane\n")
set(failures 0)

# expect(<exit status> <output must match regex or "">  args...)
function(expect status pattern)
  execute_process(COMMAND ${DUMP} ${ARGN} INPUT_FILE /dev/null
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result STREQUAL "${status}")
    message(SEND_ERROR "orvane-dump ${ARGN}: exit status ${result}, expected ${status}\n${err}")
  elseif(pattern AND NOT out MATCHES "${pattern}")
    message(SEND_ERROR "orvane-dump ${ARGN}: output does not match ${pattern}:\n${out}")
  endif()
endfunction()

set(customers ${SAMPLES}/CUSTOMER.DB)
set(secret ${SAMPLES}/GEHEIM.DB)

expect(64 "")
expect(64 "" --bogus ${customers})
expect(64 "" ${customers} --rec)
expect(64 "" ${customers} --rec x)
expect(64 "" ${customers} --header --rec 0)
expect(64 "" ${customers} ${secret})
expect(1 "" ${SAMPLES}/missing.db)
# No password: no file given and standard input is no terminal.
expect(1 "" ${secret})
expect(1 "" ${secret} --password-file ${SCRATCH}/wrong-password)
expect(1 "" ${secret} --password-file ${SCRATCH}/no-such-file)
expect(0 "encrypted=yes\n.*R 0\t.*# end records=[1-9][0-9]* errors=0\n$" ${secret} --password-file ${SCRATCH}/right-password)
# --header: the header section only; --rec: the header, that record and the end line.
expect(0 "^# orvane-dump 1\n([a-z_]+=[^\n]*\n|field [^\n]*\n)+$" ${customers} --header)
expect(0 "blob_file=present\n$" ${customers} --header --blobs)
expect(0 "\nfield [^\n]*\nR 1\t[^\n]*\n# end records=1 errors=0\n$" ${customers} --rec 1)
expect(2 "# end records=0 errors=1\n$" ${customers} --rec 1000000)
# A table cut short after its first blocks is salvaged: what is read is printed, and the loss
# makes the dump incomplete.
file(COPY ${SAMPLES}/ARTIKEL.DB DESTINATION ${SCRATCH})
execute_process(COMMAND truncate -s 4096 ${SCRATCH}/ARTIKEL.DB)
expect(2 "\nR 0\t.*# end records=[1-9][0-9]* errors=[1-9][0-9]*\n$" ${SCRATCH}/ARTIKEL.DB)
