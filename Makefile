# Tarvel: build, run and test on Debian 12.
#   make run              install what is missing, build, install the program
#                         into INSTALL_DIR and start it from there
#   make test             install what is missing, build, run every test
#   make test SANITIZE=1  the same with ASan/UBSan in a build folder of its own
#   make bench            build the benchmarks (bench/)
#   make clean            remove the build folders (never INSTALL_DIR)

PACKAGES := cmake g++ make pkg-config libsqlite3-dev liblzo2-dev libtinyxml-dev \
            googletest libgtest-dev libgmock-dev libbenchmark-dev \
            qt6-base-dev qt6-base-dev-tools libqscintilla2-qt6-dev libgl-dev \
            xvfb xauth iproute2
# The end-to-end test: real X key and mouse events for the installed program.
PACKAGES += xdotool
# Text extraction: PDF (poppler), OOXML/OpenDocument zips (libzip, expat), test zips (zlib).
PACKAGES += libpoppler-cpp-dev libzip-dev libexpat1-dev zlib1g-dev

ifeq ($(SANITIZE),1)
BUILD ?= build-asan
CMAKE_FLAGS += -DTARVEL_SANITIZE=ON
else
BUILD ?= build
endif
JOBS ?= $(shell nproc)
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
# The program, with its config.xml and data/ beside it, lives here: out of
# the build folders, so no build or clean step removes a user's documents.
INSTALL_DIR ?= $(HOME)/.local/share/tarvel

.PHONY: deps configure build install run test bench clean

deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi

configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

install: build
	cmake --install $(BUILD) --prefix $(INSTALL_DIR)

run: install
	./scripts/run-tarvel $(INSTALL_DIR)/tarvel

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS) --timeout 300

bench: configure
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks

clean:
	rm -rf build build-asan
