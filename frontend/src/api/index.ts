// The table of every service call; pages may import the area modules directly instead.
import * as accounts from './accounts'
import * as attachments from './attachments'
import * as backup from './backup'
import * as customers from './customers'
import * as dashboard from './dashboard'
import * as drives from './drives'
import * as dicts from './dicts'
import * as exports from './export'
import * as follows from './follows'
import * as imports from './imports'
import * as logs from './logs'
import * as losses from './losses'
import * as orders from './orders'
import * as reminders from './reminders'
import * as report from './report'
import * as storage from './storage'
import * as system from './system'

export { NOT_READY, callBackend, errorText } from './backend'

export const api = {
  appInfo: system.appInfo,
  login: system.login,
  logout: system.logout,
  currentUser: system.currentUser,
  changePassword: system.changePassword,
  createFirstAdmin: system.createFirstAdmin,
  listUsers: accounts.listUsers,
  listSellers: accounts.listSellers,
  createUser: accounts.createUser,
  setUserEnabled: accounts.setUserEnabled,
  resetPassword: accounts.resetPassword,
  dashboard: dashboard.dashboard,
  listCustomers: customers.listCustomers,
  customerOptions: customers.customerOptions,
  searchCustomerOptions: customers.searchCustomerOptions,
  searchCustomers: customers.searchCustomers,
  customerDetail: customers.customerDetail,
  saveCustomer: customers.saveCustomer,
  deleteCustomer: customers.deleteCustomer,
  listFollows: follows.listFollows,
  addFollow: follows.addFollow,
  listDrives: drives.listDrives,
  saveDrive: drives.saveDrive,
  listOrders: orders.listOrders,
  saveOrder: orders.saveOrder,
  voidOrder: orders.voidOrder,
  listLosses: losses.listLosses,
  addLoss: losses.addLoss,
  restoreLoss: losses.restoreLoss,
  report: report.report,
  listDicts: dicts.listDicts,
  addDict: dicts.addDict,
  setDictEnabled: dicts.setDictEnabled,
  deleteDict: dicts.deleteDict,
  listLogs: logs.listLogs,
  logActions: logs.logActions,
  exportExcel: exports.exportExcel,
  uploadAttachment: attachments.uploadAttachment,
  openAttachment: attachments.openAttachment,
  deleteAttachment: attachments.deleteAttachment,
  openDataDir: system.openDataDir,
  listBackups: backup.listBackups,
  backupNow: backup.backupNow,
  backupTo: backup.backupTo,
  restoreFromFile: backup.restoreFromFile,
  restoreBackup: backup.restoreBackup,
  dueReminder: reminders.dueReminder,
  snoozeReminder: reminders.snoozeReminder,
  reminderSettings: reminders.reminderSettings,
  saveReminderSettings: reminders.saveReminderSettings,
  backupProgress: backup.backupProgress,
  previewImport: imports.previewImport,
  commitImport: imports.commitImport,
  listImports: imports.listImports,
  undoImport: imports.undoImport,
  importTemplate: imports.importTemplate,
  importCheckResult: imports.importCheckResult,
  getStoreSetting: storage.getStoreSetting,
  testServerConnection: storage.testServerConnection,
  saveStoreSetting: storage.saveStoreSetting,
  migrateToServer: storage.migrateToServer,
}
