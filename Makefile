# make run: install what is missing, build, start the player.
# make test: the same with the test tools, then the whole test suite.
BUILD := build
JOBS := $(shell nproc)

.PHONY: run test build

run:
	scripts/install-deps run
	cmake -S . -B $(BUILD) -DKORVELT_TESTS=OFF
	cmake --build $(BUILD) -j $(JOBS) --target korvelt
	$(BUILD)/korvelt

test:
	scripts/install-deps test
	cmake -S . -B $(BUILD) -DKORVELT_TESTS=ON -DKORVELT_WERROR=ON
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
