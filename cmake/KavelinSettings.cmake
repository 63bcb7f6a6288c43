# Build settings of the product. The default build talks to the local stand-in on loopback;
# a release build passes the product's https origin and its publishable key here.
set(KAVELIN_APPROVED_ORIGIN "http://127.0.0.1:54321" CACHE STRING "The only backend origin the client accepts")
set(KAVELIN_BACKEND_URL "http://127.0.0.1:54321" CACHE STRING "Backend address built into the client")
set(KAVELIN_PUBLISHABLE_KEY "" CACHE STRING "Publishable backend key; empty fetches it from the runtime configuration")
set(KAVELIN_APP_VERSION "${PROJECT_VERSION}" CACHE STRING "Installed version reported to the update channel")
set(KAVELIN_APP_BUILD "1" CACHE STRING "Installed build number reported to the update channel")
set(KAVELIN_PRODUCT_PORTAL_ORIGIN "https://produits.norvane.example" CACHE STRING "The maker's product portal (https)")
# Preview builds answer workspace actions locally and never reach the backend; never for the product.
option(KAVELIN_PREVIEW_BUILD "Build the local preview answers of the workspace actions" OFF)
if(KAVELIN_PREVIEW_BUILD)
  add_compile_definitions(KAVELIN_PREVIEW_BUILD=1)
endif()
