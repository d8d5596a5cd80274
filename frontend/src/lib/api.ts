// Older import path of the call table; the area modules live in src/api.
export { NOT_READY, api, callBackend, errorText } from '../api'
