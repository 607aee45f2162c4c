# make run: install what is missing, build, start the player.
# make test: the same with the test tools, then the whole test suite.
# make package: the same with the packaging tools, then the Debian package in build-package/.
BUILD := build
JOBS := $(shell nproc)

.PHONY: run test build package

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

# dpkg-shlibdeps, which works out the package's dependencies, is among the
# test tools.
package:
	scripts/install-deps test
	cmake -S . -B $(BUILD)-package -DKORVELT_TESTS=OFF -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD)-package -j $(JOBS)
	cd $(BUILD)-package && cpack
