# The two everyday commands: `make run` and `make test`. Both install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: setup frontend build run test test-core test-frontend test-e2e bench clean

setup:
	bash scripts/setup

frontend: setup
	@if [ -f frontend/package.json ]; then cd frontend && npm run build; fi

build: frontend
	cmake -S . -B $(BUILD) -G Ninja -DKESTROVA_SHELL=ON
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/src/shell/kestrova

test: build
	$(MAKE) --no-print-directory test-core test-frontend test-e2e

test-core:
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -L core

test-frontend:
	@if [ -f frontend/package.json ]; then cd frontend && npm test; fi

test-e2e:
	@if [ -f tests/e2e/run.sh ]; then bash tests/e2e/run.sh $(BUILD); fi

bench: build
	cmake --build $(BUILD) --target benchmarks -j $(JOBS)

clean:
	rm -rf $(BUILD) frontend/dist
