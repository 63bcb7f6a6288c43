# Build settings of the product. The default build talks to the local stand-in on loopback;
# a release build passes the product's https origin and its publishable key here.
set(KAVELIN_APPROVED_ORIGIN "http://127.0.0.1:54321" CACHE STRING "The only backend origin the client accepts")
set(KAVELIN_BACKEND_URL "http://127.0.0.1:54321" CACHE STRING "Backend address built into the client")
# Map tiles ("<url>/{z}/{x}/{y}.png", fetched only on the approved origin) and the web map page a
# location opens in the browser ("<url>/?mlat=…&mlon=…#map=…"): the stand-in serves both locally.
set(KAVELIN_MAP_TILE_URL "http://127.0.0.1:54321/tiles" CACHE STRING "Base address of the map tiles (on the approved origin)")
set(KAVELIN_WEB_MAP_URL "http://127.0.0.1:54321/map" CACHE STRING "Base address of the web map a location opens")
set(KAVELIN_PUBLISHABLE_KEY "" CACHE STRING "Publishable backend key; empty fetches it from the runtime configuration")
# The installed version and build: one setting for the host's update channel ("info"), the
# program's version block and the release catalog.
set(KAVELIN_RELEASE_VERSION "0.24.0" CACHE STRING "Installed version (three numbers) the update channel reports")
set(KAVELIN_RELEASE_BUILD "14" CACHE STRING "Installed build number the update channel reports")
# Origins of the maker's web services (https, host only): the central sign-on pages, the public
# web app whose host every accepted sign-on callback link carries, and the follow-up product.
set(KAVELIN_SSO_ORIGIN "https://connexion.norvane.test" CACHE STRING "Central sign-on origin")
set(KAVELIN_WEB_APP_ORIGIN "https://app.kavelin.test" CACHE STRING "Web-app origin of sign-on callback links")
set(KAVELIN_FOLLOWUP_ORIGIN "https://app.tovardine.test" CACHE STRING "Follow-up product origin")
set(KAVELIN_MIRLAK_ORIGIN "https://app.mirlak.test" CACHE STRING "Web app of the WhatsApp sending product")
set(KAVELIN_FORMS_ORIGIN "https://app.idrelo.test" CACHE STRING "Web origin of the forms product (employee invitation links)")
set(KAVELIN_QUENDO_LAUNCH_HOST "app.quendo.test" CACHE STRING "Host of the invoicing product's web app (hand-off links)")
# The business's public web host name: also the shortcut of its web quick reply, which the chat
# page's double tap on blank space and the composer's web action send. Empty: they send nothing.
set(KAVELIN_WEB_QUICK_REPLY_SHORTCUT "boutique-douala.example" CACHE STRING "Public web host name, the web quick reply's shortcut")
# Self-update: where the signed release catalog and the installers are published (https; plain
# http only to the loopback, the local stand-in) and the public half of the Ed25519 key that
# signs the catalog, as 64 hexadecimal digits. Without a key every catalog is refused.
set(KAVELIN_RELEASE_ORIGIN "http://127.0.0.1:54321" CACHE STRING "Origin of the release catalog and installers")
set(KAVELIN_RELEASE_PUBLIC_KEY "" CACHE STRING "Public Ed25519 key of the release catalog (hex); never a private key")
set(KAVELIN_PRODUCT_PORTAL_ORIGIN "https://produits.norvane.example" CACHE STRING "The maker's product portal (https)")
# Preview builds answer workspace actions locally and never reach the backend; never for the product.
option(KAVELIN_PREVIEW_BUILD "Build the local preview answers of the workspace actions" OFF)
if(KAVELIN_PREVIEW_BUILD)
  add_compile_definitions(KAVELIN_PREVIEW_BUILD=1)
endif()
