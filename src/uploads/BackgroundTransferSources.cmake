# The background transfer: the wire format shared with the agent, and the app's client.
#
# The shared part is an object library so that the agent (apps/quedra-transferd) compiles in only
# these few files and never the app's capture and storage stack.
add_library(quedra_transfer_protocol OBJECT
  ${CMAKE_CURRENT_LIST_DIR}/TransferEndpoint.cpp ${CMAKE_CURRENT_LIST_DIR}/TransferEndpoint.h
  ${CMAKE_CURRENT_LIST_DIR}/TransferProtocol.cpp ${CMAKE_CURRENT_LIST_DIR}/TransferProtocol.h
  ${CMAKE_CURRENT_LIST_DIR}/TransferTask.cpp ${CMAKE_CURRENT_LIST_DIR}/TransferTask.h)
target_include_directories(quedra_transfer_protocol PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(quedra_transfer_protocol PUBLIC quedra_failure quedra_upload_rule Qt6::Core)
target_compile_options(quedra_transfer_protocol PRIVATE -Wall -Wextra)

target_sources(quedra_uploads PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/BackgroundTransfer.cpp ${CMAKE_CURRENT_LIST_DIR}/BackgroundTransfer.h
  ${CMAKE_CURRENT_LIST_DIR}/BackgroundTransferUploads.cpp ${CMAKE_CURRENT_LIST_DIR}/BackgroundTransferUploads.h)
target_link_libraries(quedra_uploads PUBLIC quedra_transfer_protocol Qt6::Network QCoro6::Core QCoro6::Network)
