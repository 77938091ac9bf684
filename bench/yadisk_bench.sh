#!/usr/bin/env bash
# Yandex Disk transfer benchmark: bench/cloud_bench.sh --service yadisk with
# the same options (see there for what is measured).
exec "$(dirname "$0")/cloud_bench.sh" --service yadisk "$@"
