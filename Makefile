# make run: install what is missing, build, start the player.
# make test: the same with the test tools, then the whole test suite.
# make package: the same with the packaging tools, then the Debian package in build-package/.
# make bench: the same with the benchmark tools, then korvelt against its peers (about 10 minutes).
BUILD := build
JOBS := $(shell nproc)

.PHONY: run test build package bench

run:
	scripts/install-deps run
	cmake -S . -B $(BUILD) -DKORVELT_TESTS=OFF
	cmake --build $(BUILD) -j $(JOBS) --target korvelt
	$(BUILD)/korvelt

# Four builds: the plain one runs every test; AddressSanitizer with
# UndefinedBehaviorSanitizer and ThreadSanitizer run the unit and engine
# tests; the clang build fuzzes the engine and the picture reader for a
# bounded time. Every build's tests run, whatever an earlier build's found,
# and the target fails if any failed. Each test runs in the environment
# tests/environment.cmake gives it, with the sanitizers' suppressions,
# whatever the terminal has.
TEST_FLAGS := -DKORVELT_TESTS=ON -DKORVELT_WERROR=ON
CTEST := ctest --output-on-failure -j $(JOBS)

test:
	scripts/install-deps test
	cmake -S . -B $(BUILD) $(TEST_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	cmake -S . -B $(BUILD)-asan $(TEST_FLAGS) -DKORVELT_SANITIZE=address
	cmake --build $(BUILD)-asan -j $(JOBS)
	cmake -S . -B $(BUILD)-tsan $(TEST_FLAGS) -DKORVELT_SANITIZE=thread
	cmake --build $(BUILD)-tsan -j $(JOBS)
	CC=clang CXX=clang++ cmake -S . -B $(BUILD)-fuzz -DKORVELT_FUZZ=ON -DKORVELT_SANITIZE=address
	cmake --build $(BUILD)-fuzz -j $(JOBS)
	status=0; for build in $(BUILD) $(BUILD)-asan $(BUILD)-tsan $(BUILD)-fuzz; do \
		$(CTEST) --test-dir $$build || status=1; \
	done; exit $$status

# dpkg-shlibdeps, which works out the package's dependencies, is among the
# test tools.
package:
	scripts/install-deps test
	cmake -S . -B $(BUILD)-package -DKORVELT_TESTS=OFF -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD)-package -j $(JOBS)
	cd $(BUILD)-package && cpack

bench:
	scripts/install-deps bench
	cmake -S . -B build-bench -DKORVELT_TESTS=OFF -DKORVELT_BENCH=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build-bench -j $(JOBS) --target korvelt korvelt_bench
	build-bench/bench/korvelt_bench build-bench/bench.txt
