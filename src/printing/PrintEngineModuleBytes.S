/* The web engine's module (PrintEngine.h), carried in the program's
   read-only data so that the program stays one file: PrintEngineLoader
   loads it from these bytes at the first print. The build passes the
   module's path as QL_PRINT_ENGINE_MODULE and rebuilds this file when the
   module changes. */
        .section .rodata.ql_print_engine_module, "a"
        .balign 64
        .globl ql_print_engine_module
        .hidden ql_print_engine_module
        .type ql_print_engine_module, @object
ql_print_engine_module:
        .incbin QL_PRINT_ENGINE_MODULE
        .globl ql_print_engine_module_end
        .hidden ql_print_engine_module_end
ql_print_engine_module_end:
        .size ql_print_engine_module, ql_print_engine_module_end - ql_print_engine_module
        /* Nothing here needs an executable stack. */
        .section .note.GNU-stack, "", @progbits
