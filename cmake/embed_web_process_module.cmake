# The web-process module goes into the program itself (the platform layer writes it out at start),
# so a single copied executable, or one an update replaced, loads exactly its own module. The bytes
# come in through the assembler's .incbin: nothing is converted, and the object is rebuilt whenever
# the module is.
set(TALV_WEB_PROCESS_MODULE ${CMAKE_BINARY_DIR}/lib/talvenor/web-extensions/libtalv_page_dialogs.so)
set(TALV_WEB_PROCESS_MODULE_BYTES ${CMAKE_BINARY_DIR}/generated/web_process_module_bytes.cpp)
file(CONFIGURE OUTPUT ${TALV_WEB_PROCESS_MODULE_BYTES} CONTENT [=[
// Generated: the bytes of @TALV_WEB_PROCESS_MODULE@.
asm(".pushsection .rodata\n"
    ".balign 16\n"
    ".globl talv_web_process_module_begin\n"
    ".hidden talv_web_process_module_begin\n"
    "talv_web_process_module_begin:\n"
    ".incbin \"@TALV_WEB_PROCESS_MODULE@\"\n"
    ".globl talv_web_process_module_end\n"
    ".hidden talv_web_process_module_end\n"
    "talv_web_process_module_end:\n"
    ".popsection\n");
]=] @ONLY)
set_source_files_properties(${TALV_WEB_PROCESS_MODULE_BYTES} PROPERTIES OBJECT_DEPENDS ${TALV_WEB_PROCESS_MODULE})
target_sources(talv_platform PRIVATE ${TALV_WEB_PROCESS_MODULE_BYTES})
