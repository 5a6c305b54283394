# SQLite, compiled into the program from its amalgamation. tools/fetch-sqlite.sh
# brings the pinned, checksum-checked sources into KX_SQLITE_DIR at configure
# time (once; later configures only check them).
set(KX_SQLITE_DIR "${PROJECT_SOURCE_DIR}/build/deps/sqlite-3.53.0" CACHE PATH "Folder of sqlite3.c and sqlite3.h")
if(CMAKE_HOST_WIN32)
  set(kx_bash bash)
else()
  set(kx_bash /bin/bash)
endif()
execute_process(COMMAND ${kx_bash} ${PROJECT_SOURCE_DIR}/tools/fetch-sqlite.sh ${KX_SQLITE_DIR}
                RESULT_VARIABLE kx_sqlite_fetch)
if(NOT kx_sqlite_fetch EQUAL 0)
  message(FATAL_ERROR "SQLite sources could not be fetched or did not match their checksums: tools/fetch-sqlite.sh says why above")
endif()

add_library(kxsqlite STATIC ${KX_SQLITE_DIR}/sqlite3.c)
target_include_directories(kxsqlite SYSTEM PUBLIC ${KX_SQLITE_DIR})
# Threads each open their own connection; no extensions are ever loaded; no
# double-quoted string literals; the program's own memory figures stay cheap.
# The interfaces the cleaner never calls are left out, and the library is
# optimised for size: it works on a few small databases once in a while, and it
# is most of the program's size otherwise. Nothing left out changes how a
# browser's schema is read. SQLite's limits stay as SQLite sets them: a
# browser's database is outside input, and without the expression depth limit a
# deeply nested expression in its schema overflows the thread's stack.
# No date and time functions: the cleaner's statements use none, and a
# browser's triggers and views never run here (SqliteDatabase turns them off);
# a schema that names one in an index, a CHECK or a generated column makes
# that database refuse the statement, and it is left as it was.
# No foreign key support: the cleaner never turns on their enforcement (off
# unless a connection asks for it), so that code never ran; the REFERENCES
# clauses of a browser's schema are still read as before.
target_compile_definitions(kxsqlite PRIVATE SQLITE_THREADSAFE=2 SQLITE_OMIT_LOAD_EXTENSION SQLITE_DQS=0
                           SQLITE_DEFAULT_MEMSTATUS=0 SQLITE_USE_URI=0 SQLITE_OMIT_DEPRECATED
                           SQLITE_OMIT_SHARED_CACHE SQLITE_OMIT_PROGRESS_CALLBACK SQLITE_OMIT_COMPLETE
                           SQLITE_OMIT_GET_TABLE SQLITE_OMIT_TCL_VARIABLE SQLITE_OMIT_AUTHORIZATION
                           SQLITE_OMIT_COMPILEOPTION_DIAGS SQLITE_OMIT_TRACE SQLITE_OMIT_DESERIALIZE
                           SQLITE_OMIT_EXPLAIN SQLITE_OMIT_JSON SQLITE_OMIT_DECLTYPE
                           SQLITE_OMIT_INCRBLOB SQLITE_UNTESTABLE SQLITE_MAX_MMAP_SIZE=0
                           SQLITE_OMIT_INTROSPECTION_PRAGMAS SQLITE_OMIT_CASE_SENSITIVE_LIKE_PRAGMA
                           SQLITE_OMIT_AUTOMATIC_INDEX SQLITE_OMIT_XFER_OPT SQLITE_OMIT_BETWEEN_OPTIMIZATION
                           SQLITE_OMIT_LIKE_OPTIMIZATION SQLITE_OMIT_OR_OPTIMIZATION
                           SQLITE_OMIT_DATETIME_FUNCS SQLITE_OMIT_FOREIGN_KEY)
# No unwind tables: SQLite is C, and nothing unwinds through it (the methods
# it calls back in ConfinedSqliteVfs catch every exception themselves). On x64
# Windows the tables are a tenth of the library's size; a function without
# them is taken for a leaf by the system's unwinder, which only ever walks
# SQLite's frames for a crash.
if(NOT MSVC)
  target_compile_options(kxsqlite PRIVATE -w -Os -fno-asynchronous-unwind-tables ${kx_lto_objects})
endif()
