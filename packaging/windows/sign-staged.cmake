# Run by CPack after it staged the files and before it packs them: signs
# every program and library of the package (packaging/windows/sign, which
# does nothing without a certificate in the environment).
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.exe"
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.dll")
if(staged AND DEFINED ENV{WIMPORT_SIGN_PFX})
    execute_process(COMMAND "${CPACK_WIMPORT_SIGN_SCRIPT}" ${staged} RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "signing the package's files failed")
    endif()
endif()
