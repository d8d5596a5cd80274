# For those who have make: each target is one of the scripts, which need nothing but bash.
BUILD ?= build
JOBS ?= $(shell nproc)
export BUILD JOBS

.PHONY: setup build run test test-core test-frontend test-e2e bench clean

setup:
	bash scripts/setup

build:
	bash scripts/build

run:
	bash scripts/run

test:
	bash scripts/test

test-core:
	bash scripts/test core

test-frontend:
	bash scripts/test frontend

test-e2e:
	bash scripts/test e2e

bench:
	bash scripts/build benchmarks

clean:
	rm -rf $(BUILD) frontend/dist
