# Sources of the capture engine: session, camera backends and the recording pipeline.
target_sources(quedra_capture PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/CameraBackend.h
  ${CMAKE_CURRENT_LIST_DIR}/CameraFormatSelection.cpp ${CMAKE_CURRENT_LIST_DIR}/CameraFormatSelection.h
  ${CMAKE_CURRENT_LIST_DIR}/CaptureCommandLine.cpp ${CMAKE_CURRENT_LIST_DIR}/CaptureCommandLine.h
  ${CMAKE_CURRENT_LIST_DIR}/CaptureEngineFactory.cpp ${CMAKE_CURRENT_LIST_DIR}/CaptureEngineFactory.h
  ${CMAKE_CURRENT_LIST_DIR}/DefaultCaptureEngine.cpp ${CMAKE_CURRENT_LIST_DIR}/DefaultCaptureEngine.h
  ${CMAKE_CURRENT_LIST_DIR}/FileCameraBackend.cpp ${CMAKE_CURRENT_LIST_DIR}/FileCameraBackend.h
  ${CMAKE_CURRENT_LIST_DIR}/MainThreadPort.h
  ${CMAKE_CURRENT_LIST_DIR}/PreviewForwarder.cpp ${CMAKE_CURRENT_LIST_DIR}/PreviewForwarder.h
  ${CMAKE_CURRENT_LIST_DIR}/MediaFileReader.cpp ${CMAKE_CURRENT_LIST_DIR}/MediaFileReader.h
  ${CMAKE_CURRENT_LIST_DIR}/QtCaptureAuthorization.cpp ${CMAKE_CURRENT_LIST_DIR}/QtCaptureAuthorization.h
  ${CMAKE_CURRENT_LIST_DIR}/QtMultimediaCameraBackend.cpp ${CMAKE_CURRENT_LIST_DIR}/QtMultimediaCameraBackend.h
  ${CMAKE_CURRENT_LIST_DIR}/QtVideoFrameConversion.cpp ${CMAKE_CURRENT_LIST_DIR}/QtVideoFrameConversion.h
  ${CMAKE_CURRENT_LIST_DIR}/RecordingPipeline.cpp ${CMAKE_CURRENT_LIST_DIR}/RecordingPipeline.h
  ${CMAKE_CURRENT_LIST_DIR}/SyntheticCameraBackend.cpp ${CMAKE_CURRENT_LIST_DIR}/SyntheticCameraBackend.h
  ${CMAKE_CURRENT_LIST_DIR}/SyntheticPicture.cpp ${CMAKE_CURRENT_LIST_DIR}/SyntheticPicture.h
)
target_link_libraries(quedra_capture PUBLIC Qt6::Multimedia)
