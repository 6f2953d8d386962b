# Warnings for the project's own targets; third-party headers come in as
# system includes, so -Werror applies to our code only.
function(lumivane_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wfloat-conversion -Wnon-virtual-dtor
    -Werror)
endfunction()
