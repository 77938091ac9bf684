#pragma once

// Format of table dumps and restores: a plain SQL script for psql, or the
// dump tool's custom archive for pg_restore.
enum class BackupFormat { Plain = 0, Custom = 1 };
