# Shortcuts for the scripts (each installs what it needs first).
.PHONY: all build run test setup
all: build
setup:
	scripts/setup.sh
build: setup
	scripts/build.sh
run:
	scripts/run.sh
test:
	scripts/test.sh
