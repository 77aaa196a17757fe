# Entry points for a fresh Debian 12 machine: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: setup configure build client run test tsan bench fuzz clean install deb

setup:
	scripts/setup

configure: setup
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The two programs a user runs, and what they need (the demo's rendezvous relay among them); the
# tests are left for `make test`.
client: configure
	cmake --build $(BUILD) -j $(JOBS) --target jev_client jev_video_player jev_test_relay

# The client, the viewer and their assets in $(DESTDIR)$(PREFIX)/lib/jev, bin/jev_client a link to
# it, and the menu entry, icons, file type and AppStream data under share/.
install: client
	cmake --build $(BUILD) -j $(JOBS) --target jev_icons jev_docs
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# A Debian package of the same files under /usr, in $(BUILD)/ (jev_VERSION_ARCH.deb).
deb: client
	cmake --build $(BUILD) -j $(JOBS) --target jev_icons jev_docs
	cd $(BUILD) && cpack -G DEB

# The client connected to the demo server (tests/fixtures/chat_server.py --demo) on loopback.
run: client
	scripts/run-demo $(BUILD)

# run-tests configures and builds the tree itself, so that its times show with the others; its
# trees have line tables only for debug info (JEV_LINE_TABLES). The layer check comes first: it
# takes a second, and an include across a layer fails before the build.
test: setup
	scripts/check-layers
	JEV_CONFIGURE="-DJEV_LINE_TABLES=ON $(CMAKE_FLAGS)" scripts/run-tests $(BUILD)

# Every test again under ThreadSanitizer, in $(BUILD)-tsan. Not part of `make test`: its own
# build and its slower tests would add more to that run than its time allows.
tsan: setup
	JEV_CONFIGURE="-DJEV_SANITIZE=thread $(CMAKE_FLAGS)" JEV_SKIP_SANITIZE=1 JEV_SKIP_FUZZ=1 scripts/run-tests $(BUILD)-tsan

bench: setup
	cmake -S . -B $(BUILD)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DJEV_TESTS=OFF -DJEV_BENCH=ON
	cmake --build $(BUILD)-bench -j $(JOBS)
	@# The codec also at the default build type, the one `make run` builds.
	cmake -S . -B $(BUILD)-bench-default -G Ninja -DJEV_TESTS=OFF -DJEV_BENCH=ON
	cmake --build $(BUILD)-bench-default -j $(JOBS) --target bench_codec
	$(BUILD)-bench-default/bench/bench_codec
	$(BUILD)-bench/bench/bench_codec
	@echo "benchmarks are in $(BUILD)-bench/bench/ (see bench/README.md)"

fuzz: setup
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(BUILD)-fuzz -G Ninja -DJEV_FUZZ=ON
	cmake --build $(BUILD)-fuzz -j $(JOBS)

clean:
	rm -rf $(BUILD) $(BUILD)-bench $(BUILD)-bench-default $(BUILD)-fuzz $(BUILD)-asan $(BUILD)-tsan
