# cmake -DSHIPPED=<velmora> -DAUTOMATION=<velmora_automation> -P no_automation.cmake
# Fails when the shipped program can switch on WebDriver automation, that is when it refers to
# WebKit's automation calls or signal at all; the automation build must (or the check would
# look for the wrong names).
set(names webkit_web_context_set_automation_allowed automation-started)
function(expect program wanted)
  execute_process(COMMAND nm ${program} OUTPUT_VARIABLE symbols RESULT_VARIABLE nm_failed)
  execute_process(COMMAND strings -a ${program} OUTPUT_VARIABLE texts RESULT_VARIABLE strings_failed)
  if(nm_failed OR strings_failed)
    message(FATAL_ERROR "cannot read ${program}")
  endif()
  foreach(name IN LISTS names)
    string(FIND "${symbols}${texts}" "${name}" at)
    if(wanted AND at EQUAL -1)
      message(FATAL_ERROR "${program} lacks ${name}")
    elseif(NOT wanted AND NOT at EQUAL -1)
      message(FATAL_ERROR "${program} contains ${name}")
    endif()
  endforeach()
endfunction()
expect(${AUTOMATION} TRUE)
expect(${SHIPPED} FALSE)
