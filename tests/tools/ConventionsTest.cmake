# The command-line conventions of orvane-dump, orvane-check, orvane-edit, orvane-export, orvane-import and
# (when built) orvane, on the generated sample tables.
#   cmake -Dorvane-dump=<path> … [-Dorvane=<path>] -DVERSION=<x.y.z> -DSAMPLES=<folder>
#         -DSCRATCH=<folder> -P ConventionsTest.cmake
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})
file(WRITE ${SCRATCH}/right-password "orvane\n")
file(COPY ${SAMPLES}/CUSTOMER.DB ${SAMPLES}/CUSTOMER.MB ${SAMPLES}/CUSTOMER.PX ${SAMPLES}/GEHEIM.DB ${SAMPLES}/GEHEIM.MB
     DESTINATION ${SCRATCH})

# expect(<program> <exit status> <standard output regex> <standard error regex> args...)
# An empty regex asks for empty output.
function(expect program status out_pattern err_pattern)
  execute_process(COMMAND ${${program}} ${ARGN} INPUT_FILE /dev/null
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(call "${program} ${ARGN}")
  if(NOT result STREQUAL "${status}")
    message(SEND_ERROR "${call}: exit status ${result}, expected ${status}\n${out}${err}")
  endif()
  foreach(stream out err)
    if(${stream}_pattern STREQUAL "" AND NOT ${stream} STREQUAL "")
      message(SEND_ERROR "${call}: unexpected std${stream}:\n${${stream}}")
    elseif(NOT ${stream} MATCHES "${${stream}_pattern}")
      message(SEND_ERROR "${call}: std${stream} does not match ${${stream}_pattern}:\n${${stream}}")
    endif()
  endforeach()
endfunction()

# A full disk of our own (the node of /dev/full, made in the scratch folder), so that a program
# that mistook the device for a file could never harm the system's entry.
set(full ${SCRATCH}/full)
execute_process(COMMAND mknod ${full} c 1 7 RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "mknod ${full} failed: the full-disk cases need a device node of their own")
endif()

# into_full_disk(<program> args...): standard output on a full disk must end in status 2, with the
# program saying so.
function(into_full_disk program)
  execute_process(COMMAND ${${program}} ${ARGN} INPUT_FILE /dev/null OUTPUT_FILE ${full}
                  RESULT_VARIABLE result ERROR_VARIABLE err)
  if(NOT result STREQUAL "2" OR NOT err MATCHES "^(.*\n)?${program}: Standardausgabe: [^\n]+\n$")
    message(SEND_ERROR "${program} ${ARGN} >${full}: exit status ${result}, expected 2\n${err}")
  endif()
endfunction()

set(tools orvane-dump orvane-check orvane-edit orvane-export orvane-import)
set(programs ${tools})
if(DEFINED orvane)
  list(APPEND programs orvane)
endif()
set(customers ${SAMPLES}/CUSTOMER.DB)
set(secret ${SAMPLES}/GEHEIM.DB)
set(missing ${SCRATCH}/fehlt.db)
set(usage_line "\nAufruf: [a-z-]+ [^\n]+\n$")

foreach(program IN LISTS programs)
  expect(${program} 0 "^Usage: ${program} [^\n]+\n[^\n]+\n\nOptions:\n(.*\n)?      --help +print this help and exit\n      --version +print the version and exit\n" "" --help)
  expect(${program} 0 "^${program} \\(Orvane\\) ${VERSION}\n$" "" --version)
  # Whatever comes before: the first of them is answered.
  expect(${program} 0 "^${program} \\(Orvane\\) " "" --version --help)
  into_full_disk(${program} --help)
endforeach()

foreach(program IN LISTS tools)
  expect(${program} 64 "" "^${program}: Unbekannte Option --bogus\\.${usage_line}" --bogus ${customers})
  expect(${program} 64 "" "^${program}: --password-file braucht einen Wert\\.${usage_line}" ${customers} --password-file)
  expect(${program} 64 "" "^${program}: Keine Tabelle angegeben\\.${usage_line}")
  expect(${program} 64 "" "^${program}: --help nimmt keinen Wert\\.${usage_line}" --help=x)
endforeach()

# The reading tools' file errors name the program and the file; so does a missing password when
# there is no terminal to ask at.
expect(orvane-dump 1 "" "^orvane-dump: ${missing}: Datei nicht gefunden\n$" ${missing})
expect(orvane-check 2 "" "^orvane-check: ${missing}: Datei nicht gefunden\n$" ${missing})
expect(orvane-edit 1 "" "^orvane-edit: ${missing}: Datei nicht gefunden\n$" ${missing} -)
expect(orvane-export 1 "" "^orvane-export: ${missing}: Datei nicht gefunden\n$" ${missing} -o ${SCRATCH}/x.csv)
expect(orvane-dump 1 "" "^orvane-dump: ${secret}: Paßwort nötig: --password-file DATEI\n$" ${secret})
expect(orvane-check 2 "" "^orvane-check: ${secret}: Paßwort nötig: --password-file DATEI\n$" ${secret})
expect(orvane-edit 1 "" "^orvane-edit: ${SCRATCH}/GEHEIM.DB: Paßwort nötig: --password-file DATEI\n$" ${SCRATCH}/GEHEIM.DB -)
expect(orvane-export 1 "" "^orvane-export: ${secret}: Paßwort nötig: --password-file DATEI\n$" ${secret} -o ${SCRATCH}/x.csv)
expect(orvane-check 2 "" "^orvane-check: ${SCRATCH}/fehlt: Die Paßwortdatei kann nicht gelesen werden\n$"
       ${secret} --password-file=${SCRATCH}/fehlt)
# A password file is read up to the end of its first line, and that only up to 4096 bytes: a
# longer line (or none ending, as in /dev/zero) is refused, naming the file.
string(REPEAT "x" 4097 long_line)
file(WRITE ${SCRATCH}/long-password "${long_line}\n")
string(REPEAT "y" 5000 endless_line)
file(WRITE ${SCRATCH}/endless-password "${endless_line}")
foreach(password long-password endless-password)
  set(refused "Die erste Zeile der Paßwortdatei ist länger als 4096 Bytes\n$")
  set(file --password-file ${SCRATCH}/${password})
  expect(orvane-dump 1 "" "^orvane-dump: ${SCRATCH}/${password}: ${refused}" ${secret} ${file})
  expect(orvane-check 2 "" "^orvane-check: ${SCRATCH}/${password}: ${refused}" ${secret} ${file})
  expect(orvane-edit 1 "" "^orvane-edit: ${SCRATCH}/${password}: ${refused}" ${SCRATCH}/GEHEIM.DB - ${file})
  expect(orvane-export 1 "" "^orvane-export: ${SCRATCH}/${password}: ${refused}" ${secret} -o ${SCRATCH}/x.csv ${file})
endforeach()
# A line of 4096 bytes is the longest taken (here a wrong password, so the table is not opened).
string(REPEAT "z" 4096 longest_line)
file(WRITE ${SCRATCH}/longest-password "${longest_line}\r\n")
expect(orvane-dump 1 "" "^orvane-dump: ${secret}: falsches Paßwort\n$" ${secret} --password-file ${SCRATCH}/longest-password)

# --name=value is --name value; -- ends the options, so that a table may be named like one.
expect(orvane-check 0 "GEHEIM.DB: in Ordnung\n$" "" --password-file=${SCRATCH}/right-password ${secret})
expect(orvane-dump 0 "\nR 1\t[^\n]*\n# end records=1 errors=0\n$" "" --rec=1 -- ${customers})
expect(orvane-dump 1 "" "^orvane-dump: --rec: Datei nicht gefunden\n$" -- --rec)
expect(orvane-check 2 "" "^orvane-check: --help: Datei nicht gefunden\n$" -- --help)
expect(orvane-dump 64 "" "^orvane-dump: --header nimmt keinen Wert\\.${usage_line}" --header=ja ${customers})
expect(orvane-dump 64 "" "^orvane-dump: --rec braucht eine Datensatznummer ab 0, nicht \"\"\\." --rec= ${customers})
expect(orvane-edit 64 "" "^orvane-edit: Nur eine Tabelle und ein Skript angeben\\." ${customers} - -- --dry-run)

# Every tool checks that its output arrived.
into_full_disk(orvane-dump ${customers})
into_full_disk(orvane-check ${customers})
into_full_disk(orvane-edit ${SCRATCH}/CUSTOMER.DB -)
into_full_disk(orvane-export ${customers} -o -)
expect(orvane-export 2 "" "^orvane-export: [^\n]*/full: [^\n]+\n$" ${customers} -o ${full} --format csv)
