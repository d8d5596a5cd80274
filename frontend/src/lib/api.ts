import type {
  AppInfo, User, LoginResult, Result, DictItem, Json,
  CustomerQuery, CustomerInput, FollowQuery, FollowInput, DriveQuery, DriveInput,
  OrderQuery, OrderInput, LossQuery, LossInput, LogQuery, ExportRequest,
} from './types'

export const NOT_READY = '应用服务未就绪，请重新启动软件'

type Bound = (...args: unknown[]) => Promise<unknown>

declare global {
  interface Window {
    App?: Record<string, Bound>
  }
}

// The shell injects window.App with one function per bound method; nothing else is trusted
// (an inherited property such as "toString" is not a service method).
export function callBackend<T = unknown>(name: string, ...args: unknown[]): Promise<T> {
  const app = typeof window === 'undefined' ? undefined : window.App
  const fn = app && Object.prototype.hasOwnProperty.call(app, name) ? app[name] : undefined
  if (typeof fn !== 'function') return Promise.reject(new Error(NOT_READY))
  try {
    return fn.apply(app, args) as Promise<T>
  } catch (e) {
    return Promise.reject(e)
  }
}

// Every page reaches the service only through this table.
export const api = {
  appInfo: (): Promise<AppInfo> => callBackend('GetAppInfo'),
  login: (username: string, password: string): Promise<LoginResult> => callBackend('Login', username, password),
  logout: (): Promise<Result> => callBackend('Logout'),
  currentUser: (): Promise<User | null> => callBackend('CurrentUser'),
  changePassword: (oldPassword: string, newPassword: string): Promise<Result> =>
    callBackend('ChangePassword', oldPassword, newPassword),
  createFirstAdmin: (username: string, name: string, password: string): Promise<Result> =>
    callBackend('CreateFirstAdmin', username, name, password),
  listUsers: (): Promise<User[]> => callBackend('ListUsers'),
  listSellers: (): Promise<User[]> => callBackend('ListSellers'),
  createUser: (username: string, name: string, password: string, role: string): Promise<Result> =>
    callBackend('CreateUser', username, name, password, role),
  setUserEnabled: (id: number, enabled: boolean): Promise<Result> => callBackend('SetUserEnabled', id, enabled),
  resetPassword: (id: number, password: string): Promise<Result> => callBackend('ResetPassword', id, password),
  dashboard: (): Promise<Json> => callBackend('Dashboard'),
  listCustomers: (q: CustomerQuery): Promise<Json> => callBackend('ListCustomers', q),
  customerOptions: (): Promise<Json[]> => callBackend('CustomerOptions'),
  customerDetail: (id: number): Promise<Json> => callBackend('GetCustomerDetail', id),
  saveCustomer: (input: CustomerInput): Promise<Result> => callBackend('SaveCustomer', input),
  deleteCustomer: (id: number): Promise<Result> => callBackend('DeleteCustomer', id),
  listFollows: (q: FollowQuery): Promise<Json> => callBackend('ListFollows', q),
  addFollow: (input: FollowInput): Promise<Result> => callBackend('AddFollow', input),
  listDrives: (q: DriveQuery): Promise<Json> => callBackend('ListDrives', q),
  saveDrive: (input: DriveInput): Promise<Result> => callBackend('SaveDrive', input),
  listOrders: (q: OrderQuery): Promise<Json> => callBackend('ListOrders', q),
  saveOrder: (input: OrderInput): Promise<Result> => callBackend('SaveOrder', input),
  voidOrder: (id: number, reason: string): Promise<Result> => callBackend('VoidOrder', id, reason),
  listLosses: (q: LossQuery): Promise<Json> => callBackend('ListLosses', q),
  addLoss: (input: LossInput): Promise<Result> => callBackend('AddLoss', input),
  restoreLoss: (id: number): Promise<Result> => callBackend('RestoreLoss', id),
  report: (from: string, to: string, sellerId: number): Promise<Json> => callBackend('Report', from, to, sellerId),
  listDicts: (): Promise<DictItem[]> => callBackend('ListDicts'),
  addDict: (type: string, value: string): Promise<Result> => callBackend('AddDict', type, value),
  setDictEnabled: (id: number, enabled: boolean): Promise<Result> => callBackend('SetDictEnabled', id, enabled),
  deleteDict: (id: number): Promise<Result> => callBackend('DeleteDict', id),
  listLogs: (q: LogQuery): Promise<Json> => callBackend('ListLogs', q),
  logActions: (): Promise<string[]> => callBackend('LogActions'),
  exportExcel: (req: ExportRequest): Promise<Result> => callBackend('Export', req),
  uploadAttachment: (customerId: number, fileName: string, base64: string): Promise<Result> =>
    callBackend('UploadAttachment', customerId, fileName, base64),
  openAttachment: (id: number): Promise<Result> => callBackend('OpenAttachment', id),
  deleteAttachment: (id: number): Promise<Result> => callBackend('DeleteAttachment', id),
  openDataDir: (): Promise<Result> => callBackend('OpenDataDir'),
}

export function errorText(e: unknown): string {
  if (e === undefined || e === null) return '操作失败'
  let text: string
  if (typeof e === 'object' && typeof (e as { message?: unknown }).message === 'string') {
    text = (e as { message: string }).message
  } else {
    text = String(e)
  }
  text = text.replace(/^Error:\s*/, '')
  return text || '操作失败'
}
